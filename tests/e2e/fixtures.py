"""Fixtures: the real servers, started once for the session and reset before each test."""

import pytest

import harness


@pytest.fixture(scope="session")
def servers():
    with harness.Servers() as started:
        yield started


@pytest.fixture
def e2e(servers):
    """The servers with empty records, no scripted replies and the default host names."""
    servers.reset()
    yield servers

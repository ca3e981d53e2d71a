"""The end-to-end suite's harness, shared: the program runs through E2E_RUNNER (wine.sh)."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import harness  # noqa: E402


@pytest.fixture(scope="session")
def servers():
    with harness.Servers() as started:
        yield started


@pytest.fixture
def e2e(servers):
    """The servers with empty records, no scripted replies and the default host names."""
    servers.reset()
    yield servers

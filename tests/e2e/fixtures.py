"""Fixtures: the real servers, started once for the session and reset before each test."""

import signal

import pytest

import harness

# A command started in the background by a shell without job control (`./test &`) gets SIGINT
# ignored, and the program, like any well-behaved one, keeps a signal ignored that it was given
# ignored. The cases that send SIGINT need it as a terminal would deliver it: a handler of
# Python's own here becomes the default again in every program started from this process.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def servers():
    with harness.Servers() as started:
        yield started


@pytest.fixture
def e2e(servers):
    """The servers with empty records, no scripted replies and the default host names."""
    servers.reset()
    yield servers

"""Fixtures: the real servers, started once for the session and reset before each test."""

import signal

import pytest

import harness

# A command started in the background by a shell without job control (`./test &`) gets SIGINT
# ignored, one started with nohup SIGHUP, and the program, like any well-behaved one, keeps a
# signal ignored that it was given ignored. The cases that send these signals need them as a
# terminal would deliver them: a handler of Python's own here becomes the default again in every
# program started from this process, while this process goes on as before (SIGINT raises
# KeyboardInterrupt, as Python's default does; the others still change nothing).
for _sig in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT):
    if signal.getsignal(_sig) == signal.SIG_IGN:
        signal.signal(_sig, signal.default_int_handler if _sig == signal.SIGINT else
                      lambda *_: None)


@pytest.fixture(scope="session")
def servers():
    with harness.Servers() as started:
        yield started


@pytest.fixture
def e2e(servers):
    """The servers with empty records, no scripted replies and the default host names."""
    servers.reset()
    yield servers

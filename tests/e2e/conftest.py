"""The suite's fixtures (in fixtures.py, which the wine suite shares), and the rules for its
markers (registered in pytest.ini)."""

import re

import pytest

import harness
from fixtures import e2e, servers  # noqa: F401


def pytest_configure(config):
    """A marker expression (-m) names registered markers only: a misspelt name would select
    every case, or none, without a word."""
    registered = {line.split(":")[0].split("(")[0].strip() for line in config.getini("markers")}
    named = set(re.findall(r"[A-Za-z_]\w*", config.option.markexpr or "")) - {"and", "or", "not"}
    if named - registered:
        raise pytest.UsageError("-m names markers that pytest.ini does not register: "
                                + ", ".join(sorted(named - registered)))


def pytest_collection_modifyitems(config, items):
    """Every posix_only mark gives its reason. Under wine, a case so marked that was chosen all
    the same (by its id) is skipped with that reason."""
    for item in items:
        for mark in item.iter_markers("posix_only"):
            reason = mark.kwargs.get("reason") or (mark.args[0] if mark.args else "")
            if not reason:
                raise pytest.UsageError(f"{item.nodeid}: posix_only without a reason")
            if harness.under_wine():
                item.add_marker(pytest.mark.skip(reason=f"cannot be set up on Windows: {reason}"))

"""The suite's fixtures (in fixtures.py, which the wine suite shares)."""

from fixtures import e2e, servers  # noqa: F401

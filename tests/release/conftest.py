"""The end-to-end suite's modules and fixtures (tests/e2e), shared by the portability test."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

from fixtures import e2e, servers  # noqa: E402,F401

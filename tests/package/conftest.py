"""The end-to-end suite's servers, shared; the program is the installed /usr/bin/bfs-upload."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

from fixtures import e2e, servers  # noqa: E402,F401

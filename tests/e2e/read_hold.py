"""Holds every read of one file until the test has acted (fanotify's permission events), so a
test can change a file between the program's open and its first read without racing it."""

from __future__ import annotations

import ctypes
import os
import select
import struct
from pathlib import Path
from typing import Callable

FAN_CLOEXEC = 0x01
FAN_CLASS_CONTENT = 0x04
FAN_MARK_ADD = 0x01
FAN_ACCESS_PERM = 0x20000
FAN_ALLOW = 0x01
AT_FDCWD = -100

EVENT = struct.Struct("=IBBHQii")  # struct fanotify_event_metadata
RESPONSE = struct.Struct("=iI")  # struct fanotify_response

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
_libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                ctypes.c_char_p]


def _checked(result: int) -> int:
    if result < 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
    return result


class ReadHold:
    """Made before the reader starts; `serve` then answers its reads until `running()` is false,
    calling `before_first_read` once while the first read waits."""

    def __init__(self, path: Path) -> None:
        self.fd = _checked(_libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC,
                                               os.O_RDONLY | os.O_LARGEFILE))
        try:
            _checked(_libc.fanotify_mark(self.fd, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                                         os.fsencode(path)))
        except OSError:
            os.close(self.fd)
            raise

    def serve(self, before_first_read: Callable[[], None], running: Callable[[], bool]) -> int:
        """Returns how many reads it let through. Closing the group lets any read still waiting
        go on, so the reader is never left blocked."""
        reads = 0
        try:
            while running():
                if not select.select([self.fd], [], [], 0.05)[0]:
                    continue
                events = os.read(self.fd, 4096)
                offset = 0
                while offset + EVENT.size <= len(events):
                    length, _, _, _, _, event_fd, _ = EVENT.unpack_from(events, offset)
                    try:
                        if reads == 0:
                            before_first_read()
                    finally:
                        os.write(self.fd, RESPONSE.pack(event_fd, FAN_ALLOW))
                        os.close(event_fd)
                    reads += 1
                    offset += length
        finally:
            os.close(self.fd)
        return reads

"""Input files of the tool: a file, a device or "-" (standard input), read only as far as needed.

A regular file is read from an offset with a seek; anything else (a pipe, a terminal,
/dev/zero) is read in order, skipping what comes before the offset, and never more than the
caller's limit, so an endless input ends in an error instead of filling the memory.
"""

import os
import stat
import sys
from dataclasses import dataclass
from typing import BinaryIO

STANDARD_INPUT = "-"
CHUNK = 1 << 20


class SourceError(Exception):
    """An input that cannot be read as asked; the message is one line."""


@dataclass(frozen=True)
class Part:
    """Bytes read from an input, and what is known of the rest of it."""

    data: bytes
    size: int | None  # the whole input's size, where it is known
    more: bool  # whether the input goes on past what was read


def _open(path: str) -> BinaryIO:
    if path == STANDARD_INPUT:
        return sys.stdin.buffer
    try:
        return open(path, "rb")  # noqa: SIM115 - closed by read_part
    except OSError as error:
        raise SourceError(f"cannot read {path}: {error.strerror}") from None


def _skip(file: BinaryIO, count: int) -> int:
    """Reads and drops up to `count` bytes of a stream; the number dropped."""
    skipped = 0
    while skipped < count:
        chunk = file.read(min(CHUNK, count - skipped))
        if not chunk:
            break
        skipped += len(chunk)
    return skipped


def _read(file: BinaryIO, count: int) -> bytes:
    parts, left = [], count
    while left > 0:
        chunk = file.read(min(CHUNK, left))
        if not chunk:
            break
        parts.append(chunk)
        left -= len(chunk)
    return b"".join(parts)


def read_part(path: str, offset: int, length: int | None, limit: int) -> Part:
    """Bytes offset to offset + length of `path` (length None: to the end), at most `limit` of
    them: a longer part is cut at `limit` with `more` set. SourceError if it cannot be read."""
    file = _open(path)
    try:
        mode = os.fstat(file.fileno()).st_mode
        wanted = limit if length is None else min(length, limit)
        if stat.S_ISREG(mode):
            size = os.fstat(file.fileno()).st_size
            file.seek(min(offset, size))
            data = _read(file, wanted)
            return Part(data, size, offset + len(data) < size)
        skipped = _skip(file, offset)
        data = _read(file, wanted + 1)
        more = len(data) > wanted
        return Part(data[:wanted], None if more else skipped + len(data), more)
    except OSError as error:
        raise SourceError(f"cannot read {path}: {error.strerror or error}") from None
    finally:
        if file is not sys.stdin.buffer:
            file.close()


def describe(path: str) -> str:
    return "standard input" if path == STANDARD_INPUT else path

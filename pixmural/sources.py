"""Input files of the tool: a file, a device or "-" (standard input), read only as far as needed,
and the checks of what they hold (tiles, map cells) that need no drawing.

A regular file is read from an offset with a seek; anything else (a pipe, a terminal,
/dev/zero) is read in order, skipping what comes before the offset, and never more than the
caller's limit, so an endless input ends in an error instead of filling the memory.
"""

import os
import stat
import sys
from collections.abc import Callable
from dataclasses import dataclass
from typing import BinaryIO

from pixmural import report
from pixmural.constants import MAX_PIXELS, TILE_BYTES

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
        if sys.stdin is None:  # started with standard input closed
            raise SourceError("cannot read standard input: it is closed")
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
        status = os.fstat(file.fileno())
        wanted = limit if length is None else min(length, limit)
        # Files that report size 0 may hold data all the same (/proc, /sys): read those as streams.
        if stat.S_ISREG(status.st_mode) and status.st_size > 0:
            size = status.st_size
            file.seek(min(offset, size))
            data = _read(file, wanted)
            return Part(data, size, offset + len(data) < size)
        skipped = _skip(file, offset)
        data = _read(file, wanted + 1)
        more = len(data) > wanted
        return Part(data[:wanted], None if more else skipped + len(data), more)
    except OSError as error:
        raise SourceError(f"cannot read {describe(path)}: {error.strerror or error}") from None
    finally:
        if path != STANDARD_INPUT:
            file.close()


def describe(path: str) -> str:
    return "standard input" if path == STANDARD_INPUT else path


def read_whole(path: str, limit: int) -> Part:
    """All of `path`, at most `limit` bytes of it (`more` set if it goes on)."""
    return read_part(path, 0, None, limit)


def read_cells_file(path: str, cells: int) -> bytes:
    """One byte a cell of a sets or flips file: its first `cells` bytes."""
    part = read_part(path, 0, cells, cells)
    if len(part.data) < cells:
        raise SourceError(f"{describe(path)} holds {len(part.data)} bytes, but the map has {cells} cells")
    if part.more:
        if part.size is None:
            report.warn(f"{describe(path)} holds more than the {cells} cells of the map: the bytes past them are ignored")
        else:
            report.warn(f"{describe(path)} holds {part.size} bytes, more than the {cells} cells of the map: "
                        f"the last {part.size - cells} bytes are ignored")
    return part.data


def read_tiles(path: str, first: int, count: int | None, max_tiles: int, check_count: Callable[[int], None]) -> bytes:
    """The bytes of tiles first to first + count (count None: to the end of the input), at most
    `max_tiles` of them; `check_count` refuses a count of tiles too large to draw."""
    name = describe(path)
    length = None if count is None else count * TILE_BYTES
    part = read_part(path, first * TILE_BYTES, length, max_tiles * TILE_BYTES)
    if part.size is not None:
        total = part.size // TILE_BYTES
        if part.size == 0:
            raise SourceError(f"{name} is empty")
        if total == 0:
            raise SourceError(f"{name} holds {part.size} bytes, less than one {TILE_BYTES}-byte tile")
        if first >= total:
            raise SourceError(f"--first {first} is past the last tile ({total} tiles, 0 to {total - 1})")
        if count is not None and first + count > total:
            raise SourceError(f"--first {first} --count {count} reaches past the last tile ({total} tiles)")
    if count is None and part.more:
        if part.size is not None:
            check_count(part.size // TILE_BYTES - first)
        raise SourceError(f"{name} holds more than {max_tiles} tiles from tile {first}, too many for one picture "
                          f"of at most {MAX_PIXELS} pixels; choose them with --first and --count")
    whole = len(part.data) - len(part.data) % TILE_BYTES
    if whole != len(part.data):
        report.warn(f"{name} holds {first * TILE_BYTES + len(part.data)} bytes, not a multiple of {TILE_BYTES}: "
             f"the last {len(part.data) - whole} bytes (a partial tile) are ignored")
    return part.data[:whole]


"""Input files of the tool: a file, a device or "-" (standard input), read only as far as needed,
and the checks of what they hold (tiles, map cells, the map-side files) that need no drawing.

A regular file is read from an offset with a seek, its size checked first; anything else (a
pipe, a terminal, /dev/zero) is read in order, skipping what comes before the offset. Either
way no more than the caller's limit is read, into one buffer, so an endless input ends in an
error instead of filling the memory.
"""

import os
import stat
import sys
from collections.abc import Callable
from dataclasses import dataclass
from typing import BinaryIO

import numpy as np
import numpy.typing as npt

from pixmural import files, report
from pixmural.constants import MAX_PIXELS, TILE_BYTES

STANDARD_INPUT = "-"
CHUNK = 1 << 20
# A palette file of more groups than this is not a palette file (256 colour sets).
MAX_PALETTE_BYTES = files.palette_size(256)
# The largest RGB palette file read: 64 palettes of 64 colours (files of several palettes
# give their first).
MAX_RGB_PALETTE_BYTES = 64 * files.RGB_PALETTE_BYTES
# The most sprite records read: far more than any frame holds.
MAX_SPRITE_RECORDS = 1 << 16


class InputError(Exception):
    """An input that cannot be read as asked; the message is one line."""


@dataclass(frozen=True)
class Part:
    """Bytes read from an input, and what is known of the rest of it."""

    data: bytes
    size: int | None  # the whole input's size, where it is known
    more: bool  # whether the input goes on past what was read


def input_name(path: str) -> str:
    """`path` as messages name it: "-" is standard input."""
    return "standard input" if path == STANDARD_INPUT else path


def _open(path: str) -> BinaryIO:
    if path == STANDARD_INPUT:
        if sys.stdin is None:  # started with standard input closed
            raise InputError("cannot read standard input: it is closed")
        return sys.stdin.buffer
    try:
        return open(path, "rb")  # noqa: SIM115 - closed by read_part
    except OSError as error:
        raise InputError(f"cannot read {path}: {error.strerror}") from None


def _skip(file: BinaryIO, count: int) -> int:
    """Reads and drops up to `count` bytes of a stream; the number dropped."""
    skipped = 0
    while skipped < count:
        chunk = file.read(min(CHUNK, count - skipped))
        if not chunk:
            break
        skipped += len(chunk)
    return skipped


def read_part(path: str, offset: int, length: int | None, limit: int) -> Part:
    """Bytes offset to offset + length of `path` (length None: to the end), at most `limit` of
    them: a longer part is cut at `limit` with `more` set, or, to the end of a regular file
    whose size says it is longer, not read at all (no data). InputError if it cannot be read."""
    file = _open(path)
    try:
        status = os.fstat(file.fileno())
        wanted = limit if length is None else min(length, limit)
        # Files that report size 0 may hold data all the same (/proc, /sys): read those as streams.
        if stat.S_ISREG(status.st_mode) and status.st_size > 0:
            size = status.st_size
            if length is None and size - offset > limit:  # refused by every caller: its size says enough
                return Part(b"", size, True)
            file.seek(min(offset, size))
            # One read of what is there: a buffered read fills one buffer, never a list of pieces.
            data = file.read(min(wanted, max(size - offset, 0)))
            return Part(data, size, offset + len(data) < size)
        skipped = _skip(file, offset)
        data = file.read(wanted)
        more = len(data) == wanted and bool(file.read(1))  # a byte past: no copy of what was read
        return Part(data, None if more else skipped + len(data), more)
    except OSError as error:
        raise InputError(f"cannot read {input_name(path)}: {error.strerror or error}") from None
    finally:
        if path != STANDARD_INPUT:
            file.close()


def read_whole(path: str, limit: int) -> Part:
    """All of `path`, at most `limit` bytes of it (`more` set if it goes on)."""
    return read_part(path, 0, None, limit)


def warn_longer(name: str, part: Part, wanted: int, beyond: str) -> None:
    """Warns that the input `name`, read as `part`, goes on past its `wanted` bytes, `beyond`."""
    if not part.more:
        return
    if part.size is None:
        report.warn(f"{name} holds more than {beyond}: the bytes past them are ignored")
    else:
        report.warn(f"{name} holds {part.size} bytes, more than {beyond}: the last {part.size - wanted} bytes are ignored")


def read_exactly(path: str, wanted: int, short: Callable[[str, int], str], beyond: str) -> bytes:
    """The first `wanted` bytes of `path`: `short(name, held)` says why fewer are refused, and
    bytes past them are warned of as being `beyond` what is read."""
    name = input_name(path)
    part = read_part(path, 0, wanted, wanted)
    if len(part.data) < wanted:
        raise InputError(short(name, len(part.data)))
    warn_longer(name, part, wanted, beyond)
    return part.data


def read_cells_file(path: str, cells: int) -> bytes:
    """One byte a cell of a sets or flips file: its first `cells` bytes."""
    return read_exactly(path, cells, lambda name, held: f"{name} holds {held} bytes, but the map has {cells} cells",
                        f"the {cells} cells of the map")


def load_palette(path: str) -> tuple[bytes, int]:
    """(colour sets, background) of the palette file `path`."""
    name = input_name(path)
    part = read_whole(path, MAX_PALETTE_BYTES)
    if part.more:
        raise InputError(f"{name} holds more than {MAX_PALETTE_BYTES} bytes, too many for a palette file "
                         f"({files.PALETTE_GROUP} bytes a colour set)")
    colors, background = files.read_palette_file(part.data, name)
    rest = len(part.data) % files.PALETTE_GROUP
    if rest:
        report.warn(f"{name} holds {len(part.data)} bytes, not a multiple of {files.PALETTE_GROUP} "
                    f"(the background, then three colours a set): the last {rest} bytes are ignored")
    return colors, background


def load_rgb_palette(path: str) -> npt.NDArray[np.uint32]:
    """The 64 opaque pixel values of the RGB palette file `path`; a file of several palettes
    gives its first, with a warning."""
    name = input_name(path)
    part = read_whole(path, MAX_RGB_PALETTE_BYTES)
    if part.more:
        raise InputError(f"{name} holds more than {MAX_RGB_PALETTE_BYTES} bytes, too many for an RGB palette file "
                         f"({files.RGB_PALETTE_BYTES} bytes a palette)")
    palette = files.read_rgb_palette(part.data, name)
    if len(part.data) > files.RGB_PALETTE_BYTES:
        report.warn(f"{name} holds {len(part.data)} bytes, {len(part.data) // files.RGB_PALETTE_BYTES} palettes of "
                    f"{files.RGB_PALETTE_BYTES} bytes: the first is used")
    return palette


def load_sprite_records(path: str, *, tall: bool = False) -> npt.NDArray[np.int32]:
    """The sprite table of the sprite-record file `path`: a partial last record (other than the
    end mark 0xFF) is ignored with a warning."""
    name = input_name(path)
    limit = files.RECORD_BYTES * MAX_SPRITE_RECORDS
    part = read_whole(path, limit)
    if part.more:
        raise InputError(f"{name} holds more than {limit} bytes, too many for a sprite-record file "
                         f"({MAX_SPRITE_RECORDS} records of {files.RECORD_BYTES} bytes)")
    count, rest = files.sprite_record_count(part.data)
    if rest:
        report.warn(f"{name} holds {len(part.data)} bytes, not a whole number of {files.RECORD_BYTES}-byte records: "
                    f"the last {rest} bytes are ignored")
    return files.read_sprite_records(part.data[: count * files.RECORD_BYTES], tall=tall)


def load_areas(path: str, rows: int, columns: int) -> npt.NDArray[np.uint8]:
    """The colour set of each cell of a rows x columns map, from the areas file `path`."""
    wanted = files.areas_size(rows, columns)
    what = f"the areas of a map of {columns} x {rows} cells"
    data = read_exactly(path, wanted, lambda name, held: f"{name} holds {held} bytes, but {what} take {wanted}",
                        f"the {wanted} bytes of {what}")
    return files.read_areas(data, rows, columns)


def load_screen(path: str) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]:
    """(tiles, sets) of the screen file `path`."""
    wanted = files.screen_size()
    data = read_exactly(path, wanted, lambda name, held: (
        f"{name} holds {held} bytes, but a screen file takes {wanted} ({files.SCREEN_CELLS} map cells, then "
        f"{wanted - files.SCREEN_CELLS} bytes of areas)"), f"the {wanted} bytes of a screen")
    return files.read_screen(data)


def load_map(path: str, columns: int, cell_bytes: int, max_cells: int,
             check_rows: Callable[[int], None],
             too_many: str = f"too many for one picture of at most {MAX_PIXELS} pixels; draw a smaller map or "
             "use a smaller --scale") -> files.TileMap:
    """The tile numbers of the map file `path`, `columns` cells a row of `cell_bytes` bytes each,
    at most `max_cells` cells (else `too_many` says why); `check_rows` refuses a map too large to
    draw, given its rows."""
    name = input_name(path)
    part = read_whole(path, max_cells * cell_bytes)
    if part.more:
        if part.size is not None:
            check_rows(-(-(part.size // cell_bytes) // columns))
        raise InputError(f"{name} holds more than {max_cells} cells, {too_many}")
    cell_text = "" if cell_bytes == 1 else f" of {cell_bytes} bytes (--cell-bytes)"
    cells = files.read_cells(part.data, cell_bytes)
    rows, rest = divmod(len(cells), columns)
    if rows == 0:
        raise InputError(f"{name} holds {len(part.data)} bytes, less than one row of {columns} cells"
                         f"{cell_text} (--map-columns)")
    ignored = len(part.data) - rows * columns * cell_bytes
    if ignored:
        whole = f"a multiple of {columns}" if cell_bytes == 1 else f"a whole number of rows of {columns} cells{cell_text}"
        report.warn(f"{name} holds {len(part.data)} bytes, not {whole} (--map-columns): the last {ignored} bytes "
                    "(a partial row) are ignored")
    check_rows(rows)
    return cells[: rows * columns].reshape(rows, columns)


def read_tiles(path: str, first: int, count: int | None, max_tiles: int, check_count: Callable[[int], None]) -> bytes:
    """The bytes of tiles first to first + count (count None: to the end of the input), at most
    `max_tiles` of them; `check_count` refuses a count of tiles too large to draw."""
    name = input_name(path)
    length = None if count is None else count * TILE_BYTES
    part = read_part(path, first * TILE_BYTES, length, max_tiles * TILE_BYTES)
    if part.size is not None:
        total = part.size // TILE_BYTES
        if part.size == 0:
            raise InputError(f"{name} is empty")
        if total == 0:
            raise InputError(f"{name} holds {part.size} bytes, less than one {TILE_BYTES}-byte tile")
        if first >= total:
            raise InputError(f"--first {first} is past the last tile ({total} tiles, 0 to {total - 1})")
        if count is not None and first + count > total:
            raise InputError(f"--first {first} --count {count} reaches past the last tile ({total} tiles)")
    if count is None and part.more:
        if part.size is not None:
            check_count(part.size // TILE_BYTES - first)
        raise InputError(f"{name} holds more than {max_tiles} tiles from tile {first}, too many for one picture "
                         f"of at most {MAX_PIXELS} pixels; choose them with --first and --count")
    whole = len(part.data) - len(part.data) % TILE_BYTES
    if whole != len(part.data):
        report.warn(f"{name} holds {first * TILE_BYTES + len(part.data)} bytes, not a multiple of {TILE_BYTES}: "
                    f"the last {len(part.data) - whole} bytes (a partial tile) are ignored")
    return part.data[:whole]

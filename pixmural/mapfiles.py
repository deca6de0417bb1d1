"""The map command's inputs beyond the map itself: a palette file, an areas file, map cells of
two bytes and a screen file, read with the checks their sizes need (a file too short for the
map is refused, a longer one warned of)."""

from collections.abc import Callable

import numpy as np
import numpy.typing as npt

from pixmural import formats, report, sources
from pixmural.constants import MAX_PIXELS

# A palette file of more groups than this is not a palette file (256 colour sets).
MAX_PALETTE_BYTES = formats.palette_size(256)


def warn_longer(name: str, part: sources.Part, wanted: int, what: str) -> None:
    """Warns that the input `name`, read as `part`, goes on past the `wanted` bytes of `what`."""
    if not part.more:
        return
    if part.size is None:
        report.warn(f"{name} holds more than the {wanted} bytes of {what}: the bytes past them are ignored")
    else:
        report.warn(f"{name} holds {part.size} bytes, more than the {wanted} bytes of {what}: "
                    f"the last {part.size - wanted} bytes are ignored")


def read_palette(path: str) -> tuple[bytes, int]:
    """(colour sets, background) of a palette file."""
    name = sources.describe(path)
    part = sources.read_whole(path, MAX_PALETTE_BYTES)
    if part.more:
        raise sources.SourceError(f"{name} holds more than {MAX_PALETTE_BYTES} bytes, too many for a palette file "
                                  f"({formats.PALETTE_GROUP} bytes a colour set)")
    colors, background = formats.read_palette(part.data, name)
    rest = len(part.data) % formats.PALETTE_GROUP
    if rest:
        report.warn(f"{name} holds {len(part.data)} bytes, not a multiple of {formats.PALETTE_GROUP} "
                    f"(the background, then three colours a set): the last {rest} bytes are ignored")
    return colors, background


def read_areas(path: str, rows: int, columns: int) -> npt.NDArray[np.uint8]:
    """The colour set of each cell of a rows x columns map, from its areas file."""
    name = sources.describe(path)
    wanted = formats.areas_size(rows, columns)
    part = sources.read_part(path, 0, wanted, wanted)
    if len(part.data) < wanted:
        raise sources.SourceError(f"{name} holds {len(part.data)} bytes, but the areas of a map of {columns} x {rows} "
                                  f"cells take {wanted}")
    warn_longer(name, part, wanted, f"the areas of a map of {columns} x {rows} cells")
    return formats.sets_of_areas(part.data, rows, columns)


def read_screen(path: str) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]:
    """(tiles, sets) of a screen file: a 32 x 30 map of one-byte cells, then its areas file."""
    name = sources.describe(path)
    shape = (formats.SCREEN_ROWS, formats.SCREEN_COLUMNS)
    wanted = formats.SCREEN_CELLS + formats.areas_size(*shape)
    part = sources.read_part(path, 0, wanted, wanted)
    if len(part.data) < wanted:
        raise sources.SourceError(f"{name} holds {len(part.data)} bytes, but a screen file takes {wanted} "
                                  f"({formats.SCREEN_CELLS} map cells, then {wanted - formats.SCREEN_CELLS} bytes of areas)")
    warn_longer(name, part, wanted, "a screen")
    tiles = np.frombuffer(part.data, np.uint8, formats.SCREEN_CELLS).reshape(shape)
    return tiles, formats.sets_of_areas(part.data[formats.SCREEN_CELLS :], *shape)


def read_map(path: str, columns: int, cell_bytes: int, max_cells: int,
             check_rows: Callable[[int], None]) -> npt.NDArray[np.uint8] | npt.NDArray[np.uint16]:
    """The tile numbers of a map file, `columns` cells a row of `cell_bytes` bytes each, at most
    `max_cells` cells; `check_rows` refuses a map too large to draw, given its rows."""
    name = sources.describe(path)
    part = sources.read_whole(path, max_cells * cell_bytes)
    if part.more:
        if part.size is not None:
            check_rows(-(-(part.size // cell_bytes) // columns))
        raise sources.SourceError(f"{name} holds more than {max_cells} cells, too many for one picture of at most "
                                  f"{MAX_PIXELS} pixels; draw a smaller map or use a smaller --scale")
    cell_text = "" if cell_bytes == 1 else f" of {cell_bytes} bytes (--cell-bytes)"
    cells = formats.cells_of_bytes(part.data, cell_bytes)
    rows, rest = divmod(len(cells), columns)
    if rows == 0:
        raise sources.SourceError(f"{name} holds {len(part.data)} bytes, less than one row of {columns} cells"
                                  f"{cell_text} (--map-columns)")
    ignored = len(part.data) - rows * columns * cell_bytes
    if ignored:
        whole = f"a multiple of {columns}" if cell_bytes == 1 else f"a whole number of rows of {columns} cells{cell_text}"
        report.warn(f"{name} holds {len(part.data)} bytes, not {whole} (--map-columns): the last {ignored} bytes "
                    "(a partial row) are ignored")
    check_rows(rows)
    return cells[: rows * columns].reshape(rows, columns)

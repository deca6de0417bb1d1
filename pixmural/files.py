"""The map-side file formats that tile tools write, as bytes to arrays and back: `map` reads
them and `import` writes them, and a program can call them too.

- A palette file: groups of 4 bytes, one a colour set: the background, then the set's three
  palette indices. The first group's background is the background of the whole map.
- An areas file: the colour set of each 2 x 2-cell area, 2 bits an area; one byte covers
  4 x 4 cells, bytes in row-major order of those 4 x 4 blocks, ceil(columns / 4) a row.
- Map cells of one byte, or two bytes little-endian (maps of more than 256 tiles).
- A screen file: a 32 x 30 map of one-byte cells followed by its 64-byte areas file.

Nothing here opens a file: reading one, with the checks of its size, is `pixmural.inputs`.
"""

import numpy as np
import numpy.typing as npt

from pixmural.constants import COLORS_PER_SET, PALETTE_SIZE

PALETTE_GROUP = 1 + COLORS_PER_SET  # the background, then the three colours of a set
AREA_CELLS = 2  # an area is 2 x 2 cells
AREA_BLOCK = 4  # one byte of an areas file covers 4 x 4 cells
AREA_SETS = 4  # 2 bits an area: colour sets 0 to 3
SCREEN_ROWS, SCREEN_COLUMNS = 30, 32
SCREEN_CELLS = SCREEN_ROWS * SCREEN_COLUMNS
CELL_BYTES = (1, 2)

TileMap = npt.NDArray[np.uint8] | npt.NDArray[np.uint16]


class FormatError(ValueError):
    """Bytes that do not hold what their format says; the message is one line."""


def palette_size(sets: int) -> int:
    return sets * PALETTE_GROUP


def read_palette_file(data: bytes, name: str) -> tuple[bytes, int]:
    """(colour sets, background) of a palette file's bytes, `name` naming it in errors. Past
    the last whole group, bytes are the caller's to warn of; every byte of the whole groups
    must be a palette index."""
    if len(data) < PALETTE_GROUP:
        raise FormatError(f"{name} holds {len(data)} bytes, less than one colour set ({PALETTE_GROUP} bytes: "
                          "the background, then three colours)")
    whole = data[: len(data) - len(data) % PALETTE_GROUP]
    for offset, value in enumerate(whole):
        if value >= PALETTE_SIZE:
            raise FormatError(f"{name} byte {offset} is 0x{value:02X}, not a palette index (0x00 to 0x3F)")
    colors = b"".join(whole[start + 1 : start + PALETTE_GROUP] for start in range(0, len(whole), PALETTE_GROUP))
    return colors, whole[0]


def write_palette_file(colors: bytes, background: int) -> bytes:
    """A palette file of the colour sets `colors` (3 bytes a set) with `background` in every group."""
    return b"".join(bytes([background]) + colors[start : start + COLORS_PER_SET]
                    for start in range(0, len(colors), COLORS_PER_SET))


def areas_size(rows: int, columns: int) -> int:
    """The bytes of the areas file of a map of rows x columns cells."""
    return -(-rows // AREA_BLOCK) * -(-columns // AREA_BLOCK)


def _area_places(rows: int, columns: int) -> tuple[npt.NDArray[np.intp], npt.NDArray[np.intp]]:
    """For each cell, the byte of the areas file holding its area and the bit shift in it."""
    r = np.arange(rows)[:, None]
    c = np.arange(columns)[None, :]
    byte = (r // AREA_BLOCK) * -(-columns // AREA_BLOCK) + c // AREA_BLOCK
    shift = ((r % AREA_BLOCK) // AREA_CELLS) * 4 + ((c % AREA_BLOCK) // AREA_CELLS) * 2
    return byte, shift


def read_areas(data: bytes, rows: int, columns: int) -> npt.NDArray[np.uint8]:
    """The colour set of each cell of a rows x columns map, from its areas file (at least
    areas_size bytes)."""
    byte, shift = _area_places(rows, columns)
    areas = np.frombuffer(data, np.uint8, areas_size(rows, columns))
    return ((areas[byte] >> shift) & 3).astype(np.uint8)


def write_areas(sets: npt.NDArray[np.uint8]) -> bytes:
    """The areas file of per-cell colour sets that are equal within each 2 x 2 area and below 4."""
    rows, columns = sets.shape
    byte, shift = _area_places(rows, columns)
    corners = (slice(None, None, AREA_CELLS), slice(None, None, AREA_CELLS))
    out = np.zeros(areas_size(rows, columns), np.uint8)
    np.bitwise_or.at(out, byte[corners], (sets[corners].astype(np.uint8) << shift[corners]).astype(np.uint8))
    return out.tobytes()


def read_cells(data: bytes, cell_bytes: int) -> TileMap:
    """Tile numbers of map cells of `cell_bytes` bytes (two: little-endian); a partial last cell
    is left out."""
    if cell_bytes == 1:
        return np.frombuffer(data, np.uint8)
    return np.frombuffer(data, "<u2", len(data) // 2).astype(np.uint16)


def write_cells(tiles: TileMap, cell_bytes: int) -> bytes:
    return tiles.astype(np.uint8 if cell_bytes == 1 else "<u2").tobytes()


def screen_size() -> int:
    return SCREEN_CELLS + areas_size(SCREEN_ROWS, SCREEN_COLUMNS)


def read_screen(data: bytes) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]:
    """(tiles, sets) of a screen file's bytes (at least screen_size of them)."""
    shape = (SCREEN_ROWS, SCREEN_COLUMNS)
    tiles = np.frombuffer(data, np.uint8, SCREEN_CELLS).reshape(shape)
    return tiles, read_areas(data[SCREEN_CELLS:], *shape)


def write_screen(tiles: TileMap, sets: npt.NDArray[np.uint8]) -> bytes:
    """A screen file of a 32 x 30 map of tiles below 256 and its colour sets."""
    return write_cells(tiles, 1) + write_areas(sets)

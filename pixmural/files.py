"""The file formats that tile tools write, as bytes to arrays and back: the tool reads and
writes them through this module alone, and a program can call it too.

- A palette file: groups of 4 bytes, one a colour set: the background, then the set's three
  palette indices. The first group's background is the background of the whole map. Written
  16 bytes long for up to four colour sets (unused groups hold the background), as other tools
  write them; 32 bytes are four map groups, then four sprite groups.
- An areas file: the colour set of each 2 x 2-cell area, 2 bits an area; one byte covers
  4 x 4 cells, bytes in row-major order of those 4 x 4 blocks, ceil(columns / 4) a row.
- Map cells of one byte, or two bytes little-endian (maps of more than 256 tiles).
- A screen file: a 32 x 30 map of one-byte cells followed by its 64-byte areas file.
- A sprite-record file: 4 bytes a sprite (row above its top, tile, attributes, column),
  maybe followed by the end mark 0xFF.
- An RGB palette file: 64 red, green, blue triples (192 bytes), entry p the colour of palette
  index p.
- Include files: any of those as a C array (.c, .h) or assembler byte lines (.s, .asm, .inc).
- Pictures (Pillow images) to ARGB pixels of palette colours and back, through
  `pixmural.pictures`.

Nothing here opens a file: reading one, with the checks of its size, is `pixmural.inputs`.
Every reader refuses bad data with a `FormatError`, a ValueError naming the data's size and
what it needs.
"""

import re
from pathlib import PurePath
from typing import Any

import numpy as np
import numpy.typing as npt

from pixmural.constants import COLORS_PER_SET, PALETTE_SIZE

PALETTE_GROUP = 1 + COLORS_PER_SET  # the background, then the three colours of a set
PALETTE_FILE_GROUPS = 4  # the groups a palette file is written with, at the least
SPRITE_GROUPS = range(4, 8)  # the groups of a 32-byte palette file that hold sprite colour sets
AREA_CELLS = 2  # an area is 2 x 2 cells
AREA_BLOCK = 4  # one byte of an areas file covers 4 x 4 cells
AREA_SETS = 4  # 2 bits an area: colour sets 0 to 3
SCREEN_ROWS, SCREEN_COLUMNS = 30, 32
SCREEN_CELLS = SCREEN_ROWS * SCREEN_COLUMNS
CELL_BYTES = (1, 2)

TileMap = npt.NDArray[np.uint8] | npt.NDArray[np.uint16]

# The module's functions for programs (the others are the tool's).
__all__ = ["FormatError", "read_palette_file", "write_palette_file", "read_areas", "write_areas", "read_screen",
           "write_screen", "read_rgb_palette", "write_rgb_palette", "preferred_index_of", "read_sprite_records",
           "write_sprite_records", "file_contents", "picture_pixels", "picture_image"]


class FormatError(ValueError):
    """Bytes that do not hold what their format says; the message is one line."""


def palette_size(sets: int) -> int:
    return sets * PALETTE_GROUP


def read_palette_file(data: bytes, name: str = "the palette file") -> tuple[bytes, int]:
    """(colour sets, background) of a palette file's bytes: 3 bytes a set in `colours`, and the
    first group's background. `name` names the data in errors. Past the last whole group,
    bytes are the caller's to warn of; every byte of the whole groups must be a palette index.

    Raises FormatError (a ValueError)::

        >>> colors, background = files.read_palette_file(bytes([0x0F, 0x16, 0x27, 0x30, 0x0F, 0x01, 0x11, 0x21]))
        >>> colors.hex(" "), background
        ('16 27 30 01 11 21', 15)
        >>> files.read_palette_file(bytes(3))
        Traceback (most recent call last):
          ...
        pixmural.files.FormatError: the palette file holds 3 bytes, less than one colour set (4 bytes: ...)
    """
    if len(data) < PALETTE_GROUP:
        raise FormatError(f"{name} holds {len(data)} bytes, less than one colour set ({PALETTE_GROUP} bytes: "
                          "the background, then three colours)")
    whole = data[: len(data) - len(data) % PALETTE_GROUP]
    for offset, value in enumerate(whole):
        if value >= PALETTE_SIZE:
            raise FormatError(f"{name} byte {offset} is 0x{value:02X}, not a palette index (0x00 to 0x3F)")
    colors = b"".join(whole[start + 1 : start + PALETTE_GROUP] for start in range(0, len(whole), PALETTE_GROUP))
    return colors, whole[0]


def palette_file_groups(sets: int) -> int:
    """The groups a palette file of `sets` colour sets is written with: four (16 bytes) for up
    to four sets, as other tools write them, else one a set."""
    return max(sets, PALETTE_FILE_GROUPS)


def write_palette_file(colors: bytes, background: int, *, groups: int | None = None) -> bytes:
    """A palette file of the colour sets `colors` (3 bytes a set) with `background` in every
    group; `groups` groups (default: palette_file_groups), those past the sets all background.

    Raises FormatError for colours that are not whole sets of palette indices, or fewer
    `groups` than sets::

        >>> files.write_palette_file(bytes([0x16, 0x27, 0x30]), 0x0F).hex(" ")
        '0f 16 27 30 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f'
        >>> len(files.write_palette_file(bytes([0x16, 0x27, 0x30]), 0x0F, groups=8))
        32
    """
    sets = len(colors) // COLORS_PER_SET
    if len(colors) % COLORS_PER_SET or any(value >= PALETTE_SIZE for value in [*colors, background]):
        raise FormatError(f"a palette file holds whole colour sets of palette indices (0x00 to 0x3F) and a "
                          f"background: not {len(colors)} bytes {colors.hex(' ')} and 0x{background:02X}")
    count = palette_file_groups(sets) if groups is None else groups
    if count < sets:
        raise FormatError(f"{sets} colour sets need {sets} groups of a palette file, not {count}")
    padded = colors + bytes([background]) * COLORS_PER_SET * (count - sets)
    return b"".join(bytes([background]) + padded[start : start + COLORS_PER_SET]
                    for start in range(0, len(padded), COLORS_PER_SET))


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
    """The colour set (0 to 3) of each cell of a `rows` x `columns` map, from its areas file;
    bytes past the areas_size(rows, columns) the map needs are not read.

    Raises FormatError for too few bytes::

        >>> files.read_areas(bytes([0b11_10_01_00]), 4, 4).tolist()
        [[0, 0, 1, 1], [0, 0, 1, 1], [2, 2, 3, 3], [2, 2, 3, 3]]
        >>> files.read_areas(bytes(10), 30, 32)
        Traceback (most recent call last):
          ...
        pixmural.files.FormatError: the areas file holds 10 bytes, but the areas of a map of 32 x 30 cells take 64
    """
    wanted = areas_size(rows, columns)
    if len(data) < wanted:
        raise FormatError(f"the areas file holds {len(data)} bytes, but the areas of a map of {columns} x {rows} "
                          f"cells take {wanted}")
    byte, shift = _area_places(rows, columns)
    areas = np.frombuffer(data, np.uint8, wanted)
    return ((areas[byte] >> shift) & 3).astype(np.uint8)


def write_areas(sets: npt.NDArray[np.integer[Any]]) -> bytes:
    """The areas file of per-cell colour sets (a two-dimensional array), which must be 0 to 3
    and equal within each 2 x 2 area (clipped at the map's edges).

    Raises FormatError naming the first cell that breaks it::

        >>> files.write_areas(np.array([[0, 0, 1, 1], [0, 0, 1, 1], [2, 2, 3, 3], [2, 2, 3, 3]])).hex()
        'e4'
    """
    sets = np.asarray(sets)
    if sets.ndim != 2 or not np.issubdtype(sets.dtype, np.integer):
        raise FormatError(f"the colour sets of an areas file are a two-dimensional integer array, not {sets.dtype} "
                          f"of shape {sets.shape}")
    rows, columns = sets.shape
    if ((sets < 0) | (sets >= AREA_SETS)).any():
        row, column = (int(v) for v in np.argwhere((sets < 0) | (sets >= AREA_SETS))[0])
        raise FormatError(f"sets[{row}, {column}] is {int(sets[row, column])}: an areas file holds colour sets 0 to 3")
    corner = sets[::AREA_CELLS, ::AREA_CELLS].repeat(AREA_CELLS, 0).repeat(AREA_CELLS, 1)[:rows, :columns]
    if (corner != sets).any():
        row, column = (int(v) for v in np.argwhere(corner != sets)[0])
        raise FormatError(f"sets[{row}, {column}] is {int(sets[row, column])}, but its 2 x 2 area has colour set "
                          f"{int(corner[row, column])}: an areas file holds one set an area")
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
    """(tiles, sets) of a screen file's bytes: a 32 x 30 map of one-byte cells, then its 64-byte
    areas file; bytes past those 1024 are not read.

    Raises FormatError for fewer bytes::

        >>> tiles, sets = files.read_screen(bytes(1024))
        >>> tiles.shape, sets.shape
        ((30, 32), (30, 32))
    """
    wanted = screen_size()
    if len(data) < wanted:
        raise FormatError(f"the screen file holds {len(data)} bytes, but a screen file takes {wanted} "
                          f"({SCREEN_CELLS} map cells, then {wanted - SCREEN_CELLS} bytes of areas)")
    shape = (SCREEN_ROWS, SCREEN_COLUMNS)
    tiles = np.frombuffer(data, np.uint8, SCREEN_CELLS).reshape(shape)
    return tiles, read_areas(data[SCREEN_CELLS:], *shape)


def write_screen(tiles: npt.NDArray[np.integer[Any]], sets: npt.NDArray[np.integer[Any]]) -> bytes:
    """A screen file of a 32 x 30 map of tiles 0 to 255 and its colour sets (as write_areas
    takes them).

    Raises FormatError for another shape or tile numbers past 255::

        >>> len(files.write_screen(np.zeros((30, 32), np.uint8), np.zeros((30, 32), np.uint8)))
        1024
    """
    tiles, sets = np.asarray(tiles), np.asarray(sets)
    shape = (SCREEN_ROWS, SCREEN_COLUMNS)
    if tiles.shape != shape or sets.shape != shape:
        raise FormatError(f"a screen file holds a map of {SCREEN_COLUMNS} x {SCREEN_ROWS} cells, not tiles of shape "
                          f"{tiles.shape} and sets of shape {sets.shape}")
    if ((tiles < 0) | (tiles > 0xFF)).any():
        row, column = (int(v) for v in np.argwhere((tiles < 0) | (tiles > 0xFF))[0])
        raise FormatError(f"tiles[{row}, {column}] is {int(tiles[row, column])}: a screen file has one-byte cells")
    return write_cells(tiles.astype(np.uint8), 1) + write_areas(sets)


# ---- RGB palette files

RGB_BYTES = 3
RGB_PALETTE_BYTES = PALETTE_SIZE * RGB_BYTES  # 192: entry p is the colour of palette index p
OPAQUE = 0xFF000000
# The palette index reported for a colour that several entries give, in this order of
# preference, else the lowest of them: the indices the files of other tools use.
PREFERRED_INDICES = (0x0F, 0x30)


def read_rgb_palette(data: bytes, name: str = "the RGB palette file") -> npt.NDArray[np.uint32]:
    """The 64 opaque pixel values (0xFFRRGGBB, as ``palette=`` of ``layers.draw_map`` and
    ``tiles.split`` takes them) of an RGB palette file: 64 triples of red, green and blue bytes,
    entry p the colour of palette index p. A file of several such palettes (a multiple of 192
    bytes) gives its first.

    Raises FormatError (a ValueError) for any other size::

        >>> files.read_rgb_palette(bytes(100))
        Traceback (most recent call last):
          ...
        pixmural.files.FormatError: the RGB palette file holds 100 bytes: an RGB palette file needs 192 ...
    """
    if len(data) == 0 or len(data) % RGB_PALETTE_BYTES:
        raise FormatError(f"{name} holds {len(data)} bytes: an RGB palette file needs {RGB_PALETTE_BYTES} "
                          f"({PALETTE_SIZE} colours of {RGB_BYTES} bytes: red, green, blue)")
    rgb = np.frombuffer(data, np.uint8, RGB_PALETTE_BYTES).reshape(PALETTE_SIZE, RGB_BYTES).astype(np.uint32)
    return np.asarray(OPAQUE | rgb[:, 0] << 16 | rgb[:, 1] << 8 | rgb[:, 2], np.uint32)


def write_rgb_palette(palette: npt.NDArray[np.uint32]) -> bytes:
    """The RGB palette file of 64 pixel values (their alpha is not kept).

    Raises FormatError for another shape than 64 values::

        >>> palette = np.full(64, 0xFF000000, np.uint32)
        >>> palette[1] = 0xFF102030
        >>> data = files.write_rgb_palette(palette)
        >>> len(data), data[:6].hex(" ")
        (192, '00 00 00 10 20 30')
        >>> bool((files.read_rgb_palette(data) == palette).all())
        True
        >>> files.write_rgb_palette(np.zeros(3, np.uint32))
        Traceback (most recent call last):
          ...
        pixmural.files.FormatError: an RGB palette file holds 64 colours, not an array of shape (3,)
    """
    values = np.asarray(palette, np.uint32)
    if values.shape != (PALETTE_SIZE,):
        raise FormatError(f"an RGB palette file holds {PALETTE_SIZE} colours, not an array of shape {values.shape}")
    return np.stack([values >> 16, values >> 8, values], axis=-1).astype(np.uint8).tobytes()


def preferred_index_of(palette: npt.NDArray[np.uint32]) -> dict[int, int]:
    """Each pixel value of `palette` and the palette index reported for it: where several
    entries give it, 0x0F if it is one of them, else 0x30 if it is one of them, else the
    lowest (the rule of ``tiles.split``).

        >>> palette = np.full(64, 0xFF000000, np.uint32)
        >>> palette[1] = 0xFF102030
        >>> {hex(value): index for value, index in files.preferred_index_of(palette).items()}
        {'0xff000000': 15, '0xff102030': 1}
    """
    index_of: dict[int, int] = {}
    for index, value in enumerate(palette.tolist()):
        index_of.setdefault(value, index)
    for index in reversed(PREFERRED_INDICES):
        index_of[int(palette[index])] = index
    return index_of


# ---- sprite records

RECORD_BYTES = 4
END_MARK = 0xFF  # the byte some tools write after the last record
SPRITE_FIELDS = 5  # a table row: row, column, tile, set, flips
# Attribute byte bits of a record, and the flip bits of a table row they become.
ATTRIBUTE_SET = 0x03
ATTRIBUTE_BEHIND, ATTRIBUTE_MIRROR_X, ATTRIBUTE_MIRROR_Y = 0x20, 0x40, 0x80
FLIP_MIRROR_X, FLIP_MIRROR_Y, FLIP_BEHIND = 1, 2, 4


def sprite_record_count(data: bytes) -> tuple[int, int]:
    """(records, bytes left over) of a sprite-record file: 4N bytes, or 4N + 1 ending in the end
    mark 0xFF, are N records and nothing left over."""
    count, rest = divmod(len(data), RECORD_BYTES)
    if rest == 1 and data[-1] == END_MARK:
        return count, 0
    return count, rest


def read_sprite_records(data: bytes, *, tall: bool = False) -> npt.NDArray[np.int32]:
    """The (N, 5) int32 table ``(row, column, tile, set, flips)`` that ``layers.draw_sprites``
    takes, of a file of N 4-byte sprite records (optionally followed by the end mark 0xFF):
    byte 0 the row above the sprite's top row, byte 1 the tile, byte 2 the attributes (bits 0-1
    the colour set, bit 5 behind the map, bit 6 mirrored left-right, bit 7 top-bottom; bits 2-4
    unused), byte 3 the column. Flips are bit 0 left-right, bit 1 top-bottom, bit 2 (4) behind
    the map. With `tall` (sprites of two tiles, ``height=16``) tile byte t is the tile pair
    ``(t & 0xFE) + 256 * (t & 1)``.

    ``write_sprite_records(read_sprite_records(data))`` is `data` (without an end mark) when the
    unused attribute bits are 0. Raises FormatError (a ValueError) for a partial record::

        >>> files.read_sprite_records(bytes(6))
        Traceback (most recent call last):
          ...
        pixmural.files.FormatError: the sprite-record file holds 6 bytes, not a whole number of 4-byte records
    """
    count, rest = sprite_record_count(data)
    if rest:
        raise FormatError(f"the sprite-record file holds {len(data)} bytes, not a whole number of "
                          f"{RECORD_BYTES}-byte records")
    records = np.frombuffer(data, np.uint8, count * RECORD_BYTES).reshape(count, RECORD_BYTES).astype(np.int32)
    y, tile, attributes, x = records.T
    if tall:
        tile = (tile & 0xFE) + 256 * (tile & 1)
    flips = ((attributes & ATTRIBUTE_MIRROR_X) != 0) * FLIP_MIRROR_X + ((attributes & ATTRIBUTE_MIRROR_Y) != 0) * \
        FLIP_MIRROR_Y + ((attributes & ATTRIBUTE_BEHIND) != 0) * FLIP_BEHIND
    return np.ascontiguousarray(np.stack([y + 1, x, tile, attributes & ATTRIBUTE_SET, flips], axis=1), np.int32)


def write_sprite_records(table: npt.NDArray[np.integer[Any]], *, tall: bool = False) -> bytes:
    """The 4-byte sprite records of a table ``(row, column, tile, set, flips)`` of shape (N, 5),
    as ``read_sprite_records`` reads them: rows 1 to 256, columns 0 to 255, colour sets 0 to 3,
    flips 0 to 7, tiles 0 to 255 (with `tall`: the even tiles 0 to 254 and 256 to 510).
    ``read_sprite_records(write_sprite_records(table))`` equals `table`.

    Raises FormatError (a ValueError) naming the first value a record cannot hold::

        >>> files.write_sprite_records(np.array([[0, 8, 1, 0, 0]]))
        Traceback (most recent call last):
          ...
        pixmural.files.FormatError: table[0, 0] is 0: a record holds rows 1 to 256
    """
    rows = np.asarray(table)
    if rows.ndim != 2 or rows.shape[1] != SPRITE_FIELDS or not np.issubdtype(rows.dtype, np.integer):
        raise FormatError(f"a sprite table is an integer array of shape (N, {SPRITE_FIELDS}), not {rows.dtype} of "
                          f"shape {rows.shape}")
    rows = rows.astype(np.int64)
    tiles_held = "the even tiles 0 to 254 and 256 to 510" if tall else "tiles 0 to 255"
    limits = ((1, 256, "rows 1 to 256"), (0, 255, "columns 0 to 255"), (0, 511 if tall else 255, tiles_held),
              (0, 3, "colour sets 0 to 3"), (0, 7, "flips 0 to 7"))
    for field, (low, high, held) in enumerate(limits):
        bad = (rows[:, field] < low) | (rows[:, field] > high)
        if field == 2 and tall:
            bad |= (rows[:, field] & 1) != 0
        if bad.any():
            n = int(np.argmax(bad))
            raise FormatError(f"table[{n}, {field}] is {int(rows[n, field])}: a record holds {held}")
    row, column, tile, color_set, flips = rows.T
    if tall:
        tile = (tile & 0xFF) | (tile >> 8)
    attributes = color_set | ((flips & FLIP_MIRROR_X) != 0) * ATTRIBUTE_MIRROR_X | \
        ((flips & FLIP_MIRROR_Y) != 0) * ATTRIBUTE_MIRROR_Y | ((flips & FLIP_BEHIND) != 0) * ATTRIBUTE_BEHIND
    return np.stack([row - 1, tile, attributes, column], axis=1).astype(np.uint8).tobytes()


# ---- include files

C_SUFFIXES = (".c", ".h")
ASSEMBLER_SUFFIXES = (".s", ".asm", ".inc")
INCLUDE_LINE_BYTES = 16


def include_name(path: str) -> str:
    """The C identifier (and assembler label) of a file: its stem, each character that may not
    be in an identifier made '_', with '_' before a leading digit."""
    stem = re.sub(r"[^A-Za-z0-9_]", "_", PurePath(path).stem) or "data"
    return f"_{stem}" if stem[0].isdigit() else stem


def c_include(name: str, data: bytes) -> bytes:
    """`data` as a C array: ``const unsigned char NAME[N] = { 0x.., ... };``, 16 bytes a line."""
    lines = [", ".join(f"0x{value:02X}" for value in data[start : start + INCLUDE_LINE_BYTES])
             for start in range(0, len(data), INCLUDE_LINE_BYTES)]
    body = "".join(f"    {line},\n" for line in lines)
    return f"const unsigned char {name}[{len(data)}] = {{\n{body}}};\n".encode()


def assembler_include(name: str, data: bytes) -> bytes:
    """`data` as assembler byte lines: ``NAME:``, then ``.byte $xx,...`` lines of 16 bytes."""
    lines = [",".join(f"${value:02X}" for value in data[start : start + INCLUDE_LINE_BYTES])
             for start in range(0, len(data), INCLUDE_LINE_BYTES)]
    return (f"{name}:\n" + "".join(f"    .byte {line}\n" for line in lines)).encode()


def file_contents(path: str, data: bytes) -> bytes:
    """What a file named `path` holds of the bytes `data`: a C array when the name ends in .c or
    .h, assembler byte lines when it ends in .s, .asm or .inc, else the bytes themselves.

        >>> print(files.file_contents("tile.h", bytes([1, 2])).decode(), end="")
        const unsigned char tile[2] = {
            0x01, 0x02,
        };
        >>> print(files.file_contents("tile.s", bytes([1, 2])).decode(), end="")
        tile:
            .byte $01,$02
        >>> files.file_contents("tile.chr", bytes([1, 2])).hex(" ")
        '01 02'
    """
    suffix = PurePath(path).suffix.lower()
    if suffix in C_SUFFIXES:
        return c_include(include_name(path), data)
    if suffix in ASSEMBLER_SUFFIXES:
        return assembler_include(include_name(path), data)
    return data


# ---- pictures

def picture_pixels(image: Any, *, palette: npt.NDArray[np.uint32] | None = None,
                   nearest: bool = False) -> npt.NDArray[np.uint32]:
    """The pixels of a Pillow image as uint32 ARGB pixel values of palette colours, 0 where it
    is fully transparent, as ``tiles.split`` takes them: matched exactly against the 64 pixel
    values `palette` (default: the master palette's; ``read_rgb_palette`` reads another), or
    with `nearest` moved to the nearest of them (squared RGB distance, the lower palette index
    on a tie). Indexed pictures are matched through their own palette. These are the rules and
    messages of ``pixmural import``.

    Raises ValueError (``pictures.PictureError``) for a colour that is no palette colour (naming
    the nearest), partly transparent pixels, two colours that `nearest` would make one, or a
    `palette` that is not 64 values::

        >>> from PIL import Image
        >>> pixels = files.picture_pixels(Image.new("RGB", (16, 8), (152, 34, 32)))
        >>> bool((pixels == tilepx.get_color(0x16)).all())
        True
        >>> files.picture_pixels(Image.new("RGB", (16, 8), (180, 30, 30)))
        Traceback (most recent call last):
          ...
        pixmural.pictures.PictureError: the picture: the colour #B41E1E at x 0, y 0 is not a palette colour ...
        >>> bool(files.picture_pixels(Image.new("RGB", (16, 8), (180, 30, 30)), nearest=True)[0, 0] == pixels[0, 0])
        True
        >>> palette = files.read_rgb_palette(bytes(range(192)))  # palette index p is (3p, 3p + 1, 3p + 2)
        >>> hex(files.picture_pixels(Image.new("RGB", (8, 8), (3, 4, 5)), palette=palette)[0, 0])
        '0xff030405'
    """
    from pixmural import pictures  # pictures reads files through pixmural.inputs, which imports this module

    if palette is None:
        colors = pictures.palette_colors()
    else:
        colors = np.asarray(palette, np.uint32)
        if colors.shape != (PALETTE_SIZE,):
            raise FormatError(f"a palette is {PALETTE_SIZE} pixel values, not an array of shape {colors.shape}")
    name = str(getattr(image, "filename", "") or "the picture")
    return pictures.picture_colors(image, name, nearest, colors)


def picture_image(pixels: npt.NDArray[np.uint32]) -> Any:
    """A Pillow image of uint32 ARGB pixels (a two-dimensional array): indexed colours (mode
    "P", an RGBA palette) for at most 256 distinct pixels, else RGBA; ``picture_pixels`` of it
    gives `pixels` back where they are palette colours or 0.

        >>> frame = np.full((16, 16), tilepx.get_color(0x16), np.uint32)
        >>> image = files.picture_image(frame)  # image.save("frame.png") writes it
        >>> image.mode, image.size
        ('P', (16, 16))
        >>> bool((files.picture_pixels(image) == frame).all())
        True
    """
    from pixmural import pictures

    values = np.asarray(pixels)
    if values.ndim != 2 or values.dtype != np.uint32:
        raise FormatError(f"a picture is a two-dimensional uint32 array, not {values.dtype} of shape {values.shape}")
    return pictures.to_image(values)

"""Both ways between tile data and what it shows: tiles to colour indices and back, and pictures
to tile banks and maps.

A tile is 16 bytes: byte ``y`` is the low bit plane of row ``y``, byte ``8 + y`` its high
plane, bit 7 the leftmost pixel; a pixel's colour index is ``low | high << 1``. Colour sets,
tile maps, sets and flips mean what they mean in ``pixmural.layers``.

Calls may run in several threads at once, and on a free-threaded interpreter in parallel (the
module runs without the GIL), on shared inputs too. A bytearray `rom` or `colors`, or a
memoryview `rom`, is held until the call returns (resizing or releasing it meanwhile raises
BufferError); an array must not be resized while a call uses it.
"""

from typing import Any, Literal, NamedTuple, SupportsIndex

import numpy as np
import numpy.typing as npt

class Split(NamedTuple):
    """What ``split`` makes of a picture; ``layers.draw_map(rom, tiles, colors, out, sets=sets,
    flips=flips)`` onto ``out`` filled with ``get_color(background)`` draws it back.

    >>> tiles.split(np.zeros((8, 8), np.uint32))._fields
    ('rom', 'tiles', 'sets', 'flips', 'colors', 'background')
    """

    rom: bytes
    tiles: npt.NDArray[np.uint8] | npt.NDArray[np.uint16]
    sets: npt.NDArray[np.uint8]
    flips: npt.NDArray[np.uint8]
    colors: bytes
    background: int

class SplitError(ValueError):
    """A picture that ``split`` cannot turn into tiles; ``str()`` is the whole message, and the
    attributes say the same in parts, for a caller to say it in its own words.

    ``place`` is where it failed as pixels ``(top, left, bottom, right)`` (rows top to bottom - 1,
    columns left to right - 1: one pixel, a cell or an area), or None. ``template`` is the
    message with ``{place}`` standing for the place (``picture[3, 5]``, ``picture[16:24, 40:48]``)
    and ``{colors}`` for the name of the colors argument: ``str(error) ==
    error.template.format(place=..., colors="colors")``. ``limited`` is ``"tiles"`` or ``"sets"``
    when the picture needs more than the ``max_tiles`` or ``max_sets`` passed, with ``needed``
    the count it needs (a lower bound past 256 colour sets) and ``limit`` the one passed;
    otherwise all three are None.

    >>> picture = np.zeros((8, 24), np.uint32)
    >>> picture[3, 17] = 0xFF123456
    >>> try:
    ...     tiles.split(picture)
    ... except tiles.SplitError as error:
    ...     print(error.place, error.template, error.limited, sep="; ")
    (3, 17, 4, 18); {place} is 0xFF123456, not a palette colour; None
    """

    place: tuple[int, int, int, int] | None
    template: str
    limited: Literal["tiles", "sets"] | None
    needed: int | None
    limit: int | None

def decode(
    rom: bytes | bytearray | memoryview | npt.NDArray[np.uint8],
    *,
    base: SupportsIndex = 0,
    count: SupportsIndex | None = None,
) -> npt.NDArray[np.uint8]:
    """The colour indices (0 to 3) of tiles ``rom[base + 16 n : base + 16 n + 16]``, n < count.

    The result is a new C-contiguous uint8 array of shape ``(count, 8, 8)``, indexed [tile, row,
    column]. `count` defaults to every whole tile from `base` on (a partial last tile is left
    out; with `base` at or past the end of `rom`, no tiles: shape ``(0, 8, 8)``). `rom` is read
    in place: bytes, bytearray, a C-contiguous memoryview of bytes, or a one-dimensional
    C-contiguous uint8 array (another array: ``ValueError: rom must be a one-dimensional
    C-contiguous uint8 array, not 2-dimensional uint8``). A memoryview is read through its own
    export, so a released one raises the memoryview's own ValueError.

    A negative `base` or `count` is a ValueError
    (``ValueError: base must not be negative (got -1)``, ``ValueError: count must not be
    negative (got -1)``), a count that needs bytes past the end an IndexError giving the
    numbers (``IndexError: count 6 from base 0 needs rom bytes 0 to 95, but rom holds 80
    bytes``).

    >>> rom = bytes([0x3C, 0x42, 0x81, 0x81, 0x81, 0x81, 0x42, 0x3C]) + bytes([0x00, 0x3C] * 4)
    >>> indices = tiles.decode(rom * 5)
    >>> indices.shape, indices.dtype
    ((5, 8, 8), dtype('uint8'))
    >>> indices[0, 1]
    array([0, 1, 2, 2, 2, 2, 1, 0], dtype=uint8)
    >>> tiles.decode(rom * 5, base=32, count=2).shape
    (2, 8, 8)
    >>> tiles.decode(rom * 5, base=80).shape
    (0, 8, 8)
    >>> tiles.decode(rom * 5, count=6)
    Traceback (most recent call last):
      ...
    IndexError: count 6 from base 0 needs rom bytes 0 to 95, but rom holds 80 bytes
    >>> view = memoryview(rom)
    >>> view.release()
    >>> tiles.decode(view)
    Traceback (most recent call last):
      ...
    ValueError: operation forbidden on released memoryview object
    """

def encode(indices: npt.NDArray[np.integer[Any]]) -> bytes:
    """The tile data of colour indices of shape ``(8, 8)`` (one tile, 16 bytes) or ``(N, 8, 8)``.

    Any integer dtype, byte order and strides. ``encode(decode(b)) == b`` for every ``b`` of
    whole tiles. A value outside 0 to 3 is a ValueError naming its place
    (``ValueError: indices[2, 5, 6] is 9: colour indices are 0 to 3``); another shape is a
    ValueError (``ValueError: indices must have shape (8, 8) or (N, 8, 8), not (8, 7)``), a
    dtype that is not an integer type (bool included) a TypeError
    (``TypeError: indices must be an array of integers, not bool``).

    >>> rom = bytes([0x3C, 0x42, 0x81, 0x81, 0x81, 0x81, 0x42, 0x3C]) + bytes([0x00, 0x3C] * 4)
    >>> tiles.encode(tiles.decode(rom)) == rom
    True
    >>> tiles.encode(np.eye(8, dtype=np.int64) * 3).hex(" ")
    '80 40 20 10 08 04 02 01 80 40 20 10 08 04 02 01'
    >>> indices = np.zeros((3, 8, 8), np.uint8)
    >>> indices[2, 5, 6] = 9
    >>> tiles.encode(indices)
    Traceback (most recent call last):
      ...
    ValueError: indices[2, 5, 6] is 9: colour indices are 0 to 3
    >>> tiles.encode(np.zeros((8, 8), bool))
    Traceback (most recent call last):
      ...
    TypeError: indices must be an array of integers, not bool
    """

def split(
    picture: npt.NDArray[np.uint32],
    *,
    colors: bytes | bytearray | npt.NDArray[np.uint8] | None = None,
    background: SupportsIndex | None = None,
    mirror: bool = False,
    area: SupportsIndex = 1,
    sheet: bool = False,
    max_tiles: SupportsIndex | None = None,
    max_sets: SupportsIndex | None = None,
    palette: npt.NDArray[np.uint32] | None = None,
) -> Split:
    """A tile bank, a map, colour sets and flips that draw `picture` back exactly.

    `picture` is a pixel array (any strides) whose sides are positive multiples of 8; every
    pixel is a palette colour (``get_color(i)``, or ``palette[i]`` with `palette`) or 0,
    transparent, which is drawn as colour index 0. Colours are compared as pixel values: where
    several palette indices give one colour, the index reported is 0x0F if it is one of them,
    else 0x30 if it is one of them, else the lowest (in the master palette: 0x0F for the
    blacks, 0x30 for 0x20 and 0x30, as the files of other tools have them); the same rule holds
    with a given `palette`. Drawing the result back with ``draw_map`` onto an array filled with
    ``get_color(background)`` gives `picture` wherever it is not 0.

    - `palette`: 64 non-zero pixel values (a one-dimensional uint32 array, any strides, as
      ``draw_map`` takes it) in place of the master palette's colours: palette index ``p`` is
      the pixel value ``palette[p]``, whatever its alpha; the result then draws back with that
      palette. A picture drawn by another tool in its own RGB values splits exactly against
      those values.

    - `background`: the palette index colour index 0 shows. Default: the colour in every cell of
      four colours that covers the most pixels (one outside the given `colors`, where there is
      one); where there is no such colour, the most common one. A picture of transparent pixels
      only gets background 0, one tile of colour index 0 and one colour set.
    - `colors`: colour sets, 3 bytes each, used as given: each cell (or area) takes the first set
      that holds its colours. Default: found, as few as the greedy merge gets (a set whose
      colours are a subset of another's merges into it, smaller ones are packed), never more
      than the picture was drawn with when each of its sets appears whole in some cell. Found
      sets are numbered in the order the merge makes them: the three-colour needs first, each
      in order of first appearance. Places of a found set that no colour needs hold the
      background.
    - The colour order inside each found set is chosen for the fewest distinct tiles: every
      combination where they are few (always up to four sets), else a greedy choice improved a
      set at a time. Among orders that give as few tiles, the search keeps the first it meets,
      starting from increasing palette order in every set. Identical tiles are stored once;
      with `mirror`, tiles equal up to mirroring left-right and top-bottom too, and `flips`
      records the mirroring (otherwise all 0).
    - `sheet`: one tile per cell, tile n = cell n in row-major order.
    - `area`: 2 makes the cells of each 2x2 block (clipped at the picture's edges) share one
      colour set.
    - Tiles are numbered in row-major order of their first cell; `tiles` is uint8 with at most
      256 of them, else uint16; `sets` and `flips` are uint8, all of shape (rows / 8,
      columns / 8).

    Errors, each a ValueError naming the place and the values, raised before anything is made:

    - a pixel that is no palette colour: ``picture[3, 17] is 0xFF123456, not a palette colour``;
    - a cell of more than four colours: ``the cell at picture[8:16, 8:16] has more than four
      colours: 0x01, 0x02, 0x03, 0x04, 0x0F``;
    - a four-colour cell without the background: ``the cell at picture[0:8, 8:16] has four
      colours (0x01, 0x02, 0x03, 0x04), none of them the background 0x0F``;
    - an area whose colours fit no set: ``the area picture[0:16, 16:32] has 4 colours besides
      the background 0x0F (0x01, 0x02, 0x03, 0x04), more than a colour set holds``, or with
      given `colors`, ``the cell at picture[0:8, 24:32] has colours 0x03, 0x04 besides the
      background 0x0F, which no colour set of colors holds``;
    - more sets than `max_sets` (or 256): ``the picture needs 3 colour sets, more than max_sets
      (2)``;
    - more tiles than `max_tiles` (or 65536): ``the picture needs 2 tiles, more than max_tiles
      (1)``;
    - a side that is not a positive multiple of 8: ``picture has shape (8, 12): both sides must
      be positive multiples of 8``;
    - a `palette` that is not 64 uint32 or holds 0 (``palette must be a one-dimensional array
      of 64 uint32, not 63 uint32``, ``palette[5] is 0, the transparent pixel: a picture is
      matched against 64 non-zero pixel values``), and other bad arguments
      (``background is 64, not a palette index (0 to 63)``, ``area must be 1 or 2, not 3``,
      ``max_tiles must not be negative (got -1)``, ``colors holds 4 bytes, not a whole number
      of colour sets (3 bytes each)``, ``colors holds no colour set``, ``colors[2] is 64, not
      a palette index (0 to 63)``).

    Those of the picture and the limits are a ``SplitError``, which gives them in parts too. A
    picture whose cells do not fit in memory is a MemoryError naming its size.

    A picture of one tile drawn three times, the middle one mirrored left-right: with
    `mirror` one tile and its flips, without it two tiles:

    >>> picture = np.zeros((8, 24), np.uint32)
    >>> rom = bytes([0xC0] * 8 + [0x00] * 8)
    >>> layers.draw_map(rom, np.zeros((1, 3), np.uint8), bytes([0x16, 0x27, 0x30]), picture,
    ...                 flips=np.array([[0, 1, 0]], np.uint8), background=0x0F)
    >>> result = tiles.split(picture, mirror=True)
    >>> result.rom.hex(" ")
    'c0 c0 c0 c0 c0 c0 c0 c0 00 00 00 00 00 00 00 00'
    >>> result.tiles, result.flips
    (array([[0, 0, 0]], dtype=uint8), array([[0, 1, 0]], dtype=uint8))
    >>> result.colors.hex(" "), hex(result.background)
    ('16 0f 0f', '0xf')
    >>> tiles.split(picture).tiles
    array([[0, 1, 0]], dtype=uint8)
    >>> drawn = np.full(picture.shape, 0xFF000000, np.uint32)
    >>> layers.draw_map(result.rom, result.tiles, result.colors, drawn, sets=result.sets,
    ...                 flips=result.flips)
    >>> bool((drawn == picture).all())
    True

    A set's colours in increasing palette order; a colour several indices give (0x1D is
    black too) reported as 0x0F; a picture of transparent pixels only:

    >>> cell = np.full((8, 8), 0xFF000000, np.uint32)
    >>> cell[0, :3] = [0xFFECEEEC, 0xFF982220, 0xFFD48820]
    >>> tiles.split(cell).colors.hex(" ")
    '16 27 30'
    >>> layers.draw_map(bytes(16), np.zeros((1, 1), np.uint8), bytes(3), cell, background=0x1D)
    >>> tiles.split(cell).background
    15
    >>> empty = tiles.split(np.zeros((8, 16), np.uint32))
    >>> empty.background, empty.rom == bytes(16), empty.tiles, empty.colors.hex(" ")
    (0, True, array([[0, 0]], dtype=uint8), '00 00 00')

    The errors name the place, and a ``SplitError`` says it in parts too:

    >>> odd = np.zeros((8, 24), np.uint32)
    >>> odd[3, 17] = 0xFF123456
    >>> tiles.split(odd)
    Traceback (most recent call last):
      ...
    pixmural.tiles.SplitError: picture[3, 17] is 0xFF123456, not a palette colour
    >>> try:
    ...     tiles.split(picture, max_tiles=1)
    ... except tiles.SplitError as error:
    ...     print(error, error.place, error.limited, error.needed, error.limit, sep="; ")
    the picture needs 2 tiles, more than max_tiles (1); None; tiles; 2; 1
    """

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
    flips=flips)`` onto ``out`` filled with ``get_color(background)`` draws it back."""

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
    out; none when `base` is at or past the end). `rom` is read in place: bytes, bytearray, a
    C-contiguous memoryview of bytes, or a one-dimensional C-contiguous uint8 array. A negative
    `base` or `count` is a ValueError, a count that needs bytes past the end an IndexError
    giving the numbers.
    """

def encode(indices: npt.NDArray[np.integer[Any]]) -> bytes:
    """The tile data of colour indices of shape ``(8, 8)`` (one tile, 16 bytes) or ``(N, 8, 8)``.

    Any integer dtype, byte order and strides. ``encode(decode(b)) == b`` for every ``b`` of
    whole tiles. A value outside 0 to 3 is a ValueError naming its place
    (``indices[2, 5, 6] is 9: colour indices are 0 to 3``); another shape is a ValueError, a
    dtype that is not an integer type (bool included) a TypeError.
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
    blacks, 0x30 for 0x20 and 0x30). Drawing the result back with ``draw_map`` onto an array
    filled with ``get_color(background)`` gives `picture` wherever it is not 0.

    - `palette`: 64 non-zero pixel values (a one-dimensional uint32 array, any strides, as
      ``draw_map`` takes it) in place of the master palette's colours: palette index ``p`` is
      the pixel value ``palette[p]``, whatever its alpha; the result then draws back with that
      palette. A picture drawn by another tool in its own RGB values splits exactly against
      those values.

    - `background`: the palette index colour index 0 shows. Default: the colour in every cell of
      four colours that covers the most pixels (one outside the given `colors`, where there is
      one); where there is no such colour, the most common one; 0 for a picture of transparent
      pixels only.
    - `colors`: colour sets, 3 bytes each, used as given: each cell (or area) takes the first set
      that holds its colours. Default: found, as few as the greedy merge gets (a set whose
      colours are a subset of another's merges into it, smaller ones are packed), never more
      than the picture was drawn with when each of its sets appears whole in some cell. Unused
      places of a found set hold the background.
    - The colour order inside each found set is chosen for the fewest distinct tiles: every
      combination where they are few (always up to four sets), else a greedy choice improved a
      set at a time. Identical tiles are stored once; with `mirror`, tiles equal up to mirroring
      left-right and top-bottom too, and `flips` records the mirroring (otherwise all 0).
    - `sheet`: one tile per cell, tile n = cell n in row-major order.
    - `area`: 2 makes the cells of each 2x2 block (clipped at the picture's edges) share one
      colour set.
    - Tiles are numbered in row-major order of first use; `tiles` is uint8 with at most 256 of
      them, else uint16; `sets` and `flips` are uint8, all of shape (rows / 8, columns / 8).

    Errors, each a ValueError naming the place and the values, raised before anything is made:
    a pixel that is no palette colour (``picture[3, 17] is 0xFF123456, not a palette colour``),
    a `palette` that is not 64 uint32 or holds 0
    (``palette[5] is 0, the transparent pixel: a picture is matched against 64 non-zero pixel
    values``),
    a cell of more than four colours, a four-colour cell without the background, an area whose
    colours fit no set, more sets than `max_sets` (or 256), more tiles than `max_tiles` (or
    65536), a side that is not a positive multiple of 8, and bad arguments. Those of the picture
    and the limits are a ``SplitError``, which gives them in parts too. A picture whose cells do
    not fit in memory is a MemoryError naming its size.
    """

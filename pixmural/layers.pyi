"""Whole layers of tiles in one call: a tile map, or a list of sprites, onto a pixel array.

Pixel arrays and colour sets mean what they mean in ``pixmural.tilepx``; `rom` and `colors`
may be bytes, bytearray or one-dimensional C-contiguous uint8 NumPy arrays (``np.fromfile``
gives one), read in place. Tile
``n`` is ``rom[base + 16 * n : base + 16 * n + 16]``; colour set ``s`` is
``colors[3 * s : 3 * s + 3]``. Colour index 0 is transparent. Flip bits: bit 0 mirrors the
tile left-right, bit 1 top-bottom (for sprites, bit 2 puts the sprite behind the map).

Calls may run in several threads at once, and on a free-threaded interpreter in parallel (the
module runs without the GIL). Inputs may be shared; threads may draw into disjoint parts of one
destination; a bytearray `rom` or `colors` is held until the call returns (resizing it
meanwhile raises BufferError); an array must not be resized while a call uses it.
"""

from collections.abc import Mapping, Sequence
from typing import Any, SupportsIndex

import numpy as np
import numpy.typing as npt

_ByteInput = bytes | bytearray | npt.NDArray[np.uint8]

_Offsets = SupportsIndex | npt.NDArray[np.integer[Any]]

def draw_map(
    rom: _ByteInput,
    tiles: npt.NDArray[np.uint8] | npt.NDArray[np.uint16],
    colors: _ByteInput,
    destination: npt.NDArray[np.uint32] | npt.NDArray[np.uint8],
    *,
    sets: npt.NDArray[np.uint8] | None = None,
    flips: npt.NDArray[np.uint8] | None = None,
    at: Sequence[_Offsets] | Mapping[int, _Offsets] | npt.NDArray[np.integer[Any]] = (0, 0),
    base: SupportsIndex = 0,
    wrap: object = False,
    background: SupportsIndex | None = None,
    palette: npt.NDArray[np.uint32] | None = None,
    coverage: npt.NDArray[np.uint8] | npt.NDArray[np.bool_] | None = None,
) -> None:
    """Draw the tile map `tiles` (shape (R, C)) onto `destination`, cell (0, 0) at (row, column) `at`.

    Cell (r, c) shows tile ``tiles[r, c]`` in colour set ``sets[r, c]`` (0 everywhere when
    None), flipped by ``flips[r, c]`` (no flips when None), with its top-left pixel at
    ``(at[0] + 8 * r, at[1] + 8 * c)``; everything is clipped to `destination`, and `at` may be
    any pair of ints that fit 64 bits. The result is exactly that of rendering each cell with
    ``tilepx.render_tile`` into a zeroed 8x8 scratch array (seen through its flips) and
    blitting it with ``tilepx.blit``, cell by cell in row-major order.

    Arguments that draw a whole frame (each of them may be combined with every other, on every
    destination layout):

    - `at`: each of its two values is an int or a one-dimensional integer array of one offset
      per destination row (any integer dtype and strides): destination row ``y`` is drawn as if
      the map were placed at ``(at[0][y], at[1][y])``, so pixel ``(y, x)`` shows map pixel
      ``(y - at[0][y], x - at[1][y])``. An int stands for the same value on every row.
    - `wrap`: true takes map pixel coordinates modulo the map's height and width in pixels
      (``8 * R``, ``8 * C``), so the map repeats without end and every destination pixel is
      drawn; offsets may be any ints that fit 64 bits.
    - `background`: a palette index 0 to 63; pixels of colour index 0 are drawn in that palette
      colour instead of leaving the destination's pixel, so every pixel the map reaches is
      written.
    - `palette`: 64 pixel values (a one-dimensional uint32 array, any strides) used in place of
      the master palette: palette index ``p`` is drawn as ``palette[p]``, whatever its value
      (any alpha, 0 included).
    - A `destination` of dtype uint8 gets each drawn pixel's palette index (0 to 63) instead of
      its colour (`palette` must then be None), so ``palette[frame]`` of such a frame is the
      frame drawn with that palette.
    - `coverage`: an array of the destination's shape, uint8 or bool, any strides: every pixel
      the map reaches gets 1 where the map's colour index there is 1 to 3 and 0 where it is 0;
      pixels the map does not reach are left as they are (for ``draw_sprites``' sprites behind
      the map, or as a collision mask).

    `rom` and `colors` are bytes, bytearray or one-dimensional C-contiguous uint8 NumPy arrays
    (``np.fromfile("bank.chr", np.uint8)``), read in place; any other array is refused with
    ``ValueError: rom must be a one-dimensional C-contiguous uint8 array, not 2-dimensional
    uint8`` (a strided one-dimensional uint8 array: ``... not 1-dimensional uint8 (not
    contiguous)``), any other object with ``TypeError: expected bytes, list found``.

    Everything is checked before any pixel is written, whether or not a cell is visible:

    - the argument types, dtypes (tiles uint8 or uint16; sets and flips uint8:
      ``ValueError: tiles must be an array of uint8 or uint16, not int32``) and shapes
      (``ValueError: flips has shape (3, 2), but tiles has shape (2, 3)``);
    - every tile inside `rom`:
      ``IndexError: tiles[1, 1] is tile 4, which needs rom bytes 64 to 79, but rom holds 64 bytes``;
    - every colour set used inside `colors` (``IndexError: sets[0, 1] is colour set 2, which
      needs colors[6:9], but colors holds 6 bytes``) with all three of its bytes palette
      indices 0 to 63 (``ValueError: colour set 2 (sets[0, 1]) holds colors[8] = 64, not a
      palette index (0 to 63)``; without `sets` the place reads
      ``the colour set of tiles[0, 0]``); unlike ``render_tile``, which looks only at the bytes
      of the colour indices a tile uses, a byte of a colour index that no tile uses is checked
      too;
    - the flip bits: ``ValueError: flips[1, 0] is 4: only bit 0 (mirror left-right) and bit 1
      (mirror top-bottom) may be set``;
    - the frame arguments: ``ValueError: at[0] has 239 offsets, but the destination has 240
      rows: one offset per row is needed``, ``TypeError: at[1] must be an array of integers,
      not float64``, ``OverflowError: at[0][3] does not fit in 64 bits``, ``ValueError:
      background must be a palette index (0 to 63), not 64``, ``ValueError: palette must be a
      one-dimensional array of 64 uint32, not 63 uint32``, ``ValueError: palette must be None
      for a uint8 destination, which gets palette indices``, ``ValueError: coverage has shape
      (240, 255), but destination has shape (240, 256)``, ``ValueError: coverage must be an
      array of uint8 or bool, not int8`` and ``ValueError: coverage is read-only``.

    The Python code that a call runs (the ``__index__`` of `at`'s values, of `base` and of
    `background`, the truth value of `wrap`, the destination's export) runs before any input
    is read. All inputs are read before the first pixel is written, so a destination (or
    coverage) sharing memory with `rom`, `tiles`, `sets`, `flips`, `at` or `palette` gets the
    pixels computed from the inputs as they were at the call.

    Tile 1 of colour index 1 in two colour sets, drawn as palette indices onto a uint8
    destination, then as pixels, moved 4 columns right:

    >>> rom = bytes(16) + bytes([0xFF] * 8 + [0x00] * 8)
    >>> colors = bytes([0x16, 0x27, 0x30, 0x01, 0x11, 0x21])
    >>> tiles = np.array([[1, 0, 1]], np.uint8)
    >>> screen = np.zeros((8, 24), np.uint8)
    >>> layers.draw_map(rom, tiles, colors, screen, sets=np.array([[0, 0, 1]], np.uint8),
    ...                 background=0x0F)
    >>> screen[0, ::4]
    array([22, 22, 15, 15,  1,  1], dtype=uint8)
    >>> frame = np.zeros((8, 24), np.uint32)
    >>> layers.draw_map(rom, tiles, colors, frame, at=(0, 4))
    >>> [hex(pixel) for pixel in frame[0, ::4]]
    ['0x0', '0xff982220', '0xff982220', '0x0', '0x0', '0xff982220']

    A wavy scroll, one column offset a row, of a map that wraps around:

    >>> wavy = np.zeros((4, 8), np.uint8)
    >>> offsets = np.array([0, -2, -4, -6])
    >>> layers.draw_map(rom, np.array([[1, 0]], np.uint8), colors, wavy, at=(0, offsets), wrap=True,
    ...                 background=0x0F)
    >>> wavy
    array([[22, 22, 22, 22, 22, 22, 22, 22],
           [22, 22, 22, 22, 22, 22, 15, 15],
           [22, 22, 22, 22, 15, 15, 15, 15],
           [22, 22, 15, 15, 15, 15, 15, 15]], dtype=uint8)

    Bad input, refused before any pixel is written:

    >>> layers.draw_map(np.zeros((2, 16), np.uint8), tiles, colors, screen)
    Traceback (most recent call last):
      ...
    ValueError: rom must be a one-dimensional C-contiguous uint8 array, not 2-dimensional uint8
    >>> layers.draw_map(rom, tiles.astype(np.int32), colors, screen)
    Traceback (most recent call last):
      ...
    ValueError: tiles must be an array of uint8 or uint16, not int32
    >>> layers.draw_map(rom, tiles, colors, screen, flips=np.zeros((3, 1), np.uint8))
    Traceback (most recent call last):
      ...
    ValueError: flips has shape (3, 1), but tiles has shape (1, 3)
    >>> layers.draw_map(rom, tiles + 1, colors, screen)
    Traceback (most recent call last):
      ...
    IndexError: tiles[0, 0] is tile 2, which needs rom bytes 32 to 47, but rom holds 32 bytes
    >>> layers.draw_map(rom, tiles, colors, screen, sets=np.array([[0, 2, 0]], np.uint8))
    Traceback (most recent call last):
      ...
    IndexError: sets[0, 1] is colour set 2, which needs colors[6:9], but colors holds 6 bytes
    >>> layers.draw_map(rom, tiles, colors + bytes([0x0F, 0x0F, 0x40]), screen,
    ...                 sets=np.array([[0, 2, 0]], np.uint8))
    Traceback (most recent call last):
      ...
    ValueError: colour set 2 (sets[0, 1]) holds colors[8] = 64, not a palette index (0 to 63)
    >>> layers.draw_map(rom, tiles, bytes([0x16, 0x27, 0x40]), screen)
    Traceback (most recent call last):
      ...
    ValueError: colour set 0 (the colour set of tiles[0, 0]) holds colors[2] = 64, not a palette index (0 to 63)
    >>> layers.draw_map(rom, tiles, colors, screen, flips=np.array([[0, 4, 0]], np.uint8))
    Traceback (most recent call last):
      ...
    ValueError: flips[0, 1] is 4: only bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set
    """

def draw_sprites(
    rom: _ByteInput,
    sprites: npt.NDArray[np.signedinteger[Any]] | npt.NDArray[np.uint8] | bytes | bytearray,
    colors: _ByteInput,
    destination: npt.NDArray[np.uint32] | npt.NDArray[np.uint8],
    *,
    base: SupportsIndex = 0,
    at: Sequence[SupportsIndex] | Mapping[int, SupportsIndex] | npt.NDArray[np.integer[Any]] = (0, 0),
    height: SupportsIndex = 8,
    first_on_top: object = False,
    palette: npt.NDArray[np.uint32] | None = None,
    coverage: npt.NDArray[np.uint8] | npt.NDArray[np.bool_] | None = None,
) -> None:
    """Draw the sprites, rows ``(row, column, tile, set, flips)`` of `sprites` (shape (N, 5)), in order.

    Each sprite is the 8x8 tile ``tile`` in colour set ``set``, flipped by ``flips``, with its
    top-left pixel at (``row``, ``column``) (any ints of the array's signed integer dtype),
    clipped to `destination`; a later sprite covers an earlier one. The result is exactly that
    of the ``tilepx`` render-and-blit loop over the rows. `rom` and `colors` are taken, and
    refused, as by ``draw_map`` (``ValueError: colors must be a one-dimensional C-contiguous
    uint8 array, not 1-dimensional int8``).

    Every sprite, visible or not, is checked before any pixel is written; the messages name
    the element (``sprites[n, 2]`` and so on):

    - the table: ``ValueError: sprites must be an array of signed integers (int8 to int64), not
      uint16``, ``ValueError: sprites must have 5 columns (row, column, tile, set, flips), not 4``;
    - every tile inside `rom`: ``IndexError: sprites[1, 2] is tile 9, which needs rom bytes 144
      to 159, but rom holds 16 bytes``, ``IndexError: sprites[0, 2] is tile -1, not a tile
      number``;
    - every colour set inside `colors` (``IndexError: sprites[0, 3] is colour set 1, which needs
      colors[3:6], but colors holds 3 bytes``; a negative one ``... is colour set -1, not a
      colour set number``) with all three of its bytes palette indices (``ValueError: colour
      set 0 (sprites[0, 3]) holds colors[2] = 64, not a palette index (0 to 63)``);
    - the flip bits (below).

    Arguments that draw the sprites of a whole frame (each may be combined with every other, on
    every destination layout):

    - Flip bit 2 (value 4) marks a sprite behind the map: its pixels are not drawn where
      `coverage` is non-zero (with ``coverage=None`` nothing covers them). Higher bits are
      refused: ``ValueError: sprites[3, 4] is 8: only bit 0 (mirror left-right), bit 1 (mirror
      top-bottom) and bit 2 (behind the map) may be set``.
    - `first_on_top`: false draws the rows in order, later rows over earlier ones. True: at
      each pixel the first sprite of the list with a pixel of colour index 1 to 3 there decides
      it: its pixel is drawn, unless it is behind the map and `coverage` is non-zero there, in
      which case the destination keeps its pixel and no later sprite shows at that pixel either.
    - `height`: 8, or 16 for sprites of tile ``t`` above tile ``t + 1``, 8 wide and 16 tall, the
      row and column their top-left pixel; a top-bottom mirror mirrors the whole 16-row sprite
      (``t + 1``, mirrored, on top), a left-right mirror each half. Both tiles must lie inside
      `rom` (``IndexError: sprites[0, 2] selects tiles 2 and 3 of a sprite 16 tall, which need
      rom bytes 32 to 63, but rom holds 48 bytes``); another height is refused (``ValueError:
      height must be 8 or 16, not 12``).
    - Sprite records: `sprites` may also be 4-byte records, a C-contiguous (N, 4) uint8 array, a
      one-dimensional uint8 array (any stride) or bytes / bytearray of 4N bytes (``ValueError:
      sprites holds 7 bytes, not a whole number of 4-byte records``; another uint8 array:
      ``ValueError: sprites of uint8 must be 4-byte records: a C-contiguous (N, 4) array or a
      one-dimensional one, not a (2, 3) array``): byte 0 the row above the sprite's top row (the
      sprite is drawn from row byte 0 + 1), byte 1 the tile, byte 2 the attributes (bits 0-1 the
      colour set, bit 5 behind the map, bit 6 left-right mirror, bit 7 top-bottom mirror; bits
      2-4 ignored), byte 3 the column. With ``height=16`` a record's tile byte ``t`` selects the
      tile pair ``(t & 0xFE) + 256 * (t & 1)`` and the one after it. Records are drawn exactly
      as the equivalent table rows; messages name a record's byte (``sprites[3, 1]`` of an
      (N, 4) array, ``sprites[13]`` of bytes).
    - `at`: an int pair added to every sprite's position (to draw into a view of a frame).
    - `palette`, a uint8 `destination`: as for ``draw_map`` (64 uint32 pixel values in place of
      the master palette; palette indices drawn instead of colours, `palette` None).
    - `coverage`: as for ``draw_map`` (the destination's shape, uint8 or bool, any strides), read
      only: where it is non-zero, sprites behind the map are not drawn.

    The Python code that a call runs (the ``__index__`` of `base`, of `at`'s values and of
    `height`, the truth value of `first_on_top`, the destination's export) runs before any
    input is read. All inputs are read before the first pixel is written, so inputs that share
    memory with the destination (the sprites, rom, colors, palette, coverage) are read as they
    were at the call.

    Three sprites in two colour sets, the second mirrored left-right, the third partly above
    the destination: in order, later ones cover earlier ones; with `first_on_top` the first
    listed decides a pixel:

    >>> rom = bytes(16) + bytes([0xF0] * 8 + [0x00] * 8) + bytes([0x00] * 8 + [0xFF] * 8)
    >>> colors = bytes([0x16, 0x27, 0x30, 0x01, 0x11, 0x21])
    >>> sprites = np.array([[0, 0, 1, 0, 0], [0, 2, 1, 1, 1], [-6, 8, 2, 0, 0]], np.int16)
    >>> screen = np.zeros((2, 12), np.uint8)
    >>> layers.draw_sprites(rom, sprites, colors, screen)
    >>> screen
    array([[22, 22, 22, 22,  0,  0,  1,  1, 39, 39, 39, 39],
           [22, 22, 22, 22,  0,  0,  1,  1, 39, 39, 39, 39]], dtype=uint8)
    >>> screen[:] = 0
    >>> layers.draw_sprites(rom, sprites, colors, screen, first_on_top=True)
    >>> screen[0]
    array([22, 22, 22, 22,  0,  0,  1,  1,  1,  1, 39, 39], dtype=uint8)

    A 4-byte record (row above the sprite 0, tile 1, attributes 0x41: colour set 1 and
    mirrored left-right, column 3), and a sprite 16 tall (tile 1 above tile 2):

    >>> screen[:] = 0
    >>> layers.draw_sprites(rom, bytes([0, 1, 0x41, 3]), colors, screen)
    >>> screen[1]
    array([0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0], dtype=uint8)
    >>> tall = np.zeros((16, 8), np.uint8)
    >>> layers.draw_sprites(rom, np.array([[0, 0, 1, 0, 0]], np.int8), colors, tall, height=16)
    >>> tall[::4, 0]
    array([22, 22, 39, 39], dtype=uint8)

    A sprite behind the map (flip bit 2), hidden where the map's ``coverage`` is non-zero:

    >>> frame = np.zeros((8, 16), np.uint8)
    >>> covered = np.zeros(frame.shape, np.uint8)
    >>> layers.draw_map(rom, np.array([[1, 0]], np.uint8), colors, frame, background=0x0F, coverage=covered)
    >>> layers.draw_sprites(rom, np.array([[0, 2, 2, 1, 4]], np.int16), colors, frame, coverage=covered)
    >>> covered[0, :8], frame[0, :8]
    (array([1, 1, 1, 1, 0, 0, 0, 0], dtype=uint8), array([22, 22, 22, 22, 17, 17, 17, 17], dtype=uint8))

    Bad input, refused before any pixel is written:

    >>> layers.draw_sprites(rom, np.array([[0, 0, 9, 0, 0]], np.int16), colors, screen)
    Traceback (most recent call last):
      ...
    IndexError: sprites[0, 2] is tile 9, which needs rom bytes 144 to 159, but rom holds 48 bytes
    >>> layers.draw_sprites(rom, np.array([[0, 0, 1, 2, 0]], np.int16), colors, screen)
    Traceback (most recent call last):
      ...
    IndexError: sprites[0, 3] is colour set 2, which needs colors[6:9], but colors holds 6 bytes
    >>> layers.draw_sprites(rom, np.array([[0, 0, 1, 0, 8]], np.int16), colors, screen)
    Traceback (most recent call last):
      ...
    ValueError: sprites[0, 4] is 8: only bit 0 (mirror left-right), bit 1 (mirror top-bottom) and bit 2 (behind the map) may be set
    >>> layers.draw_sprites(rom, bytes(7), colors, screen)
    Traceback (most recent call last):
      ...
    ValueError: sprites holds 7 bytes, not a whole number of 4-byte records
    >>> layers.draw_sprites(rom, sprites, colors, screen, height=12)
    Traceback (most recent call last):
      ...
    ValueError: height must be 8 or 16, not 12
    """

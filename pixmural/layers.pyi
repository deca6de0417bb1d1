"""Whole layers of tiles in one call: a tile map, or a list of sprites, onto a pixel array.

Pixel arrays and colour sets mean what they mean in ``pixmural.tilepx``; `rom` and `colors`
may be bytes, bytearray or one-dimensional C-contiguous uint8 NumPy arrays (``np.fromfile``
gives one), read in place. Tile
``n`` is ``rom[base + 16 * n : base + 16 * n + 16]``; colour set ``s`` is
``colors[3 * s : 3 * s + 3]``. Colour index 0 is transparent. Flip bits: bit 0 mirrors the
tile left-right, bit 1 top-bottom.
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

    Everything is checked before any pixel is written, whether or not a cell is visible: the
    argument types, dtypes (tiles uint8 or uint16; sets and flips uint8) and shapes, every tile
    inside `rom` (IndexError naming the cell), every colour set used inside `colors` with all
    three of its bytes palette indices 0 to 63 (IndexError / ValueError naming the set; unlike
    ``render_tile``, a byte of a colour index that no tile uses is checked too), and the flip
    bits (ValueError). The frame arguments raise ``ValueError: at[0] has 239 offsets, but the
    destination has 240 rows: one offset per row is needed``, ``TypeError: at[1] must be an
    array of integers, not float64``, ``OverflowError: at[0][3] does not fit in 64 bits``,
    ``ValueError: background must be a palette index (0 to 63), not 64``, ``ValueError:
    palette must be a one-dimensional array of 64 uint32, not 63 uint32``, ``ValueError:
    palette must be None for a uint8 destination, which gets palette indices``, ``ValueError:
    coverage has shape (240, 255), but destination has shape (240, 256)``, ``ValueError:
    coverage must be an array of uint8 or bool, not int8`` and ``ValueError: coverage is
    read-only``. All inputs are read before the first write, so a destination (or coverage)
    sharing memory with `rom`, `tiles`, `sets`, `flips`, `at` or `palette` gets the pixels
    computed from the inputs as they were at the call.

    A status band with its own scroll over a field scrolling diagonally with wrap-around, and a
    wavy scroll of one column offset per row::

        frame = np.zeros((240, 256), np.uint32)
        draw_map(rom, band, colors, frame[:32], at=(0, -scroll), wrap=True, background=0x0F)
        covered = np.zeros((208, 256), np.uint8)
        draw_map(rom, field, colors, frame[32:], at=(-y, -x), wrap=True, background=0x0F,
                 coverage=covered)
        wave = (4 * np.sin(np.arange(208) / 8)).astype(np.int64)
        draw_map(rom, field, colors, frame[32:], at=(-y, wave - x), wrap=True)
    """

def draw_sprites(
    rom: _ByteInput,
    sprites: npt.NDArray[np.signedinteger[Any]],
    colors: _ByteInput,
    destination: npt.NDArray[np.uint32],
    *,
    base: SupportsIndex = 0,
) -> None:
    """Draw the sprites, rows ``(row, column, tile, set, flips)`` of `sprites` (shape (N, 5)), in order.

    Each sprite is the 8x8 tile ``tile`` in colour set ``set``, flipped by ``flips``, with its
    top-left pixel at (``row``, ``column``) (any ints of the array's signed integer dtype),
    clipped to `destination`; a later sprite covers an earlier one. The result is exactly that
    of the ``tilepx`` render-and-blit loop over the rows. Bad tiles, colour sets and flips are
    refused, naming the element (``sprites[n, 2]`` and so on), before any pixel is written,
    and all inputs are read before the first write.
    """

"""Whole layers of tiles in one call: a tile map, or a list of sprites, onto a pixel array.

Pixel arrays and colour sets mean what they mean in ``pixmural.tilepx``; `rom` and `colors`
may be bytes, bytearray or one-dimensional C-contiguous uint8 NumPy arrays (``np.fromfile``
gives one), read in place. Tile
``n`` is ``rom[base + 16 * n : base + 16 * n + 16]``; colour set ``s`` is
``colors[3 * s : 3 * s + 3]``. Colour index 0 is transparent. Flip bits: bit 0 mirrors the
tile left-right, bit 1 top-bottom.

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

def draw_map(
    rom: _ByteInput,
    tiles: npt.NDArray[np.uint8] | npt.NDArray[np.uint16],
    colors: _ByteInput,
    destination: npt.NDArray[np.uint32],
    *,
    sets: npt.NDArray[np.uint8] | None = None,
    flips: npt.NDArray[np.uint8] | None = None,
    at: Sequence[SupportsIndex] | Mapping[int, SupportsIndex] | npt.NDArray[np.integer[Any]] = (0, 0),
    base: SupportsIndex = 0,
) -> None:
    """Draw the tile map `tiles` (shape (R, C)) onto `destination`, cell (0, 0) at (row, column) `at`.

    Cell (r, c) shows tile ``tiles[r, c]`` in colour set ``sets[r, c]`` (0 everywhere when
    None), flipped by ``flips[r, c]`` (no flips when None), with its top-left pixel at
    ``(at[0] + 8 * r, at[1] + 8 * c)``; everything is clipped to `destination`, and `at` may be
    any pair of ints that fit 64 bits. The result is exactly that of rendering each cell with
    ``tilepx.render_tile`` into a zeroed 8x8 scratch array (seen through its flips) and
    blitting it with ``tilepx.blit``, cell by cell in row-major order.

    Everything is checked before any pixel is written, whether or not a cell is visible: the
    argument types, dtypes (tiles uint8 or uint16; sets and flips uint8) and shapes, every tile
    inside `rom` (IndexError naming the cell), every colour set used inside `colors` with all
    three of its bytes palette indices 0 to 63 (IndexError / ValueError naming the set; unlike
    ``render_tile``, a byte of a colour index that no tile uses is checked too), and the flip
    bits (ValueError). All inputs are read before the first write, so a destination sharing
    memory with `rom`, `tiles`, `sets` or `flips` gets the pixels computed from the inputs as
    they were at the call.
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

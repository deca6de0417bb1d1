"""Pixel routines for tile-based graphics in NumPy arrays of 32-bit ARGB pixels.

A pixel is an unsigned 32-bit integer read as 0xAARRGGBB; 0 is the transparent pixel. A
pixel array is a two-dimensional ``numpy.ndarray`` (or subclass) of native-order ``uint32``,
indexed ``[row, column]``, with any strides (transposed, stepped and reversed views work).

Calls may run in several threads at once. On a free-threaded interpreter, importing this
module turns the GIL on (it declares nothing about it); its calls are as safe as those of
``pixmural.layers`` where the GIL is kept off (``-X gil=0``).
"""

from collections.abc import Mapping, Sequence
from typing import Any, SupportsIndex, SupportsInt

import numpy as np
import numpy.typing as npt

def get_color(index: SupportsIndex) -> int:
    """Return palette entry `index` (0 to 63) as an opaque pixel, 0xFF000000 | 0x00RRGGBB.

    `index` is an int or any object with ``__index__``. An index outside 0 to 63, negative
    included (there is no wrap-around), raises
    ``IndexError: palette index N is out of range (0 to 63)``; one that is not an integer the
    interpreter's TypeError (``TypeError: 'float' object cannot be interpreted as an
    integer``).

    >>> hex(tilepx.get_color(0x16))
    '0xff982220'
    >>> hex(tilepx.get_color(0x0F))
    '0xff000000'
    >>> tilepx.get_color(64)
    Traceback (most recent call last):
      ...
    IndexError: palette index 64 is out of range (0 to 63)
    >>> tilepx.get_color(-1)
    Traceback (most recent call last):
      ...
    IndexError: palette index -1 is out of range (0 to 63)
    """

def render_tile(
    rom: bytes | bytearray,
    address: SupportsInt,
    colors: bytes | bytearray,
    destination: npt.NDArray[np.uint32] | None,
) -> None:
    """Decode the 8x8 tile at ``rom[address:address + 16]`` into ``destination[:8, :8]``.

    Bytes 0-7 are the low bit plane and bytes 8-15 the high bit plane, one byte per row, bit 7
    the leftmost pixel. Colour index 0 writes 0 (transparent); colour index k (1-3) writes
    ``get_color(colors[k - 1])``. `rom` and `colors` are bytes or bytearray (``layers`` also
    takes uint8 arrays; here an array is ``TypeError: expected bytes, numpy.ndarray found``).
    ``address`` is 0 to 65535 (outside it, the interpreter's OverflowError).

    Before any pixel is written, the byte strings are checked:

    - `rom` shorter than ``address + 16`` raises
      ``IndexError: rom holds N bytes, but the tile at address A needs E``;
    - `colors` shorter than the highest colour index the tile uses raises
      ``IndexError: colors holds N bytes, but the tile uses colour index K``;
    - a byte of `colors` for a colour index the tile uses that is not 0 to 63 raises
      ``ValueError: colors[I] is V, not a palette index (0 to 63)``. The bytes of colour indices
      the tile does not use are not looked at (a tile of indices 1 and 3 takes any
      ``colors[1]``).

    A destination smaller than 8x8 raises
    ``IndexError: Out of bounds on buffer access (axis N)`` at the first pixel outside it, row
    by row; the pixels before it stay written. None is accepted as a destination with no
    pixels, so it raises ``IndexError: Out of bounds on buffer access (axis 1)``. A destination
    that is not a two-dimensional uint32 array raises ValueError (of int64:
    ``Buffer dtype mismatch, expected 'uint32_t' but got 'long'``; of one dimension:
    ``Buffer has wrong number of dimensions (expected 2, got 1)``).

    The ring tile, its row 1 of colour indices 0 1 2 2 2 2 1 0, and the errors:

    >>> rom = bytes([0x3C, 0x42, 0x81, 0x81, 0x81, 0x81, 0x42, 0x3C]) + bytes([0x00, 0x3C] * 4)
    >>> tile = np.zeros((8, 8), np.uint32)
    >>> tilepx.render_tile(rom, 0, bytes([0x16, 0x27, 0x30]), tile)
    >>> [hex(pixel) for pixel in tile[1, :4]]
    ['0x0', '0xff982220', '0xffd48820', '0xffd48820']
    >>> tilepx.render_tile(rom, 8, bytes([0x16, 0x27, 0x30]), tile)
    Traceback (most recent call last):
      ...
    IndexError: rom holds 16 bytes, but the tile at address 8 needs 24
    >>> tilepx.render_tile(rom, 0, bytes([0x16, 0x27]), tile)
    Traceback (most recent call last):
      ...
    IndexError: colors holds 2 bytes, but the tile uses colour index 3
    >>> tilepx.render_tile(rom, 0, bytes([0x16, 0x27, 0x40]), tile)
    Traceback (most recent call last):
      ...
    ValueError: colors[2] is 64, not a palette index (0 to 63)
    >>> tilepx.render_tile(rom, 0, bytes([0x16, 0x27, 0x30]), None)
    Traceback (most recent call last):
      ...
    IndexError: Out of bounds on buffer access (axis 1)
    """

def blit(
    source: npt.NDArray[np.uint32],
    destination: npt.NDArray[np.uint32],
    coordinate: Sequence[SupportsInt] | Mapping[int, SupportsInt] | npt.NDArray[Any],
) -> None:
    """Copy the non-zero pixels of `source` onto `destination` at (row, column) `coordinate`.

    Source pixel (i, j) lands on destination (i + coordinate[0], j + coordinate[1]), clipped
    to both arrays on all sides; offsets may be negative or past the edges. `coordinate` is
    anything whose items 0 and 1 are ints (or have ``__int__``): a tuple, a list, a mapping, an
    array. Only the value 0 is transparent: every other pixel, opaque black 0xFF000000
    included, is copied unchanged. Pixels are copied row by row, each read just before its
    write, so arrays sharing memory see earlier writes; a destination whose elements share
    memory with each other (an ``as_strided`` view with a zero or small stride) gets the
    row-major result, like a blit between arrays that share memory.

    None as `source` or `destination` is refused with the usual argument TypeError
    (``TypeError: Argument 'source' has incorrect type (expected numpy.ndarray, got
    NoneType)``), since a missing array is almost always a mistake. An array that is not
    two-dimensional uint32 raises ValueError as for ``render_tile``; a coordinate without items
    0 and 1 raises its own error (``(0,)``: ``IndexError: tuple index out of range``).

    Python code that the call runs (a coordinate's __getitem__ or __int__, a Python
    __buffer__, a warning hook, a thread scheduled meanwhile) may resize either array: the
    call then uses the arrays as they are afterwards, or raises ``RuntimeError: source changed
    while the call was being prepared (its memory was moved by Python code that the call ran);
    nothing was written`` (or ``destination``) before writing any pixel. An exporter that
    hands out memory of another object must keep it alive while the view is held.

    Pixel values need not be palette colours; 0 stays transparent, the rest is clipped:

    >>> source = np.array([[0, 7], [8, 0]], np.uint32)
    >>> canvas = np.ones((3, 4), np.uint32)
    >>> tilepx.blit(source, canvas, (1, 2))
    >>> tilepx.blit(source, canvas, [-1, 0])
    >>> canvas
    array([[8, 1, 1, 1],
           [1, 1, 1, 7],
           [1, 1, 8, 1]], dtype=uint32)
    >>> tilepx.blit(None, canvas, (0, 0))
    Traceback (most recent call last):
      ...
    TypeError: Argument 'source' has incorrect type (expected numpy.ndarray, got NoneType)
    """

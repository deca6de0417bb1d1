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

    Raises IndexError for an index outside 0 to 63 (negative indices are not wrapped).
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
    ``get_color(colors[k - 1])``. ``address`` is 0 to 65535.

    Before any pixel is written, raises IndexError when rom holds fewer than address + 16
    bytes or colors fewer bytes than the highest colour index the tile uses, and ValueError
    when the byte of a colour index the tile uses is not a palette index 0 to 63 (the bytes of
    colour indices the tile does not use are not looked at).

    A destination smaller than 8x8 (or None, which has no pixels) raises IndexError at the
    first pixel outside it, row by row; the pixels before it stay written.
    """

def blit(
    source: npt.NDArray[np.uint32],
    destination: npt.NDArray[np.uint32],
    coordinate: Sequence[SupportsInt] | Mapping[int, SupportsInt] | npt.NDArray[Any],
) -> None:
    """Copy the non-zero pixels of `source` onto `destination` at (row, column) `coordinate`.

    Source pixel (i, j) lands on destination (i + coordinate[0], j + coordinate[1]), clipped
    to both arrays on all sides; offsets may be negative or past the edges. Only the value 0
    is transparent: every other pixel, opaque black 0xFF000000 included, is copied unchanged.
    Pixels are copied row by row, each read just before its write, so arrays sharing memory
    (or a destination whose elements share memory) see earlier writes. None as source or
    destination raises TypeError.

    Python code that the call runs (a coordinate's __getitem__ or __int__, a Python
    __buffer__, a warning hook, a thread scheduled meanwhile) may resize either array: the
    call then uses the arrays as they are afterwards, or raises RuntimeError ("source changed
    while the call was being prepared ...") before writing any pixel. An exporter that hands
    out memory of another object must keep it alive while the view is held.
    """

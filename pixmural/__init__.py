"""Fast pixel routines for tile-based graphics held in NumPy arrays of 32-bit ARGB pixels.

The routines live in the compiled modules :mod:`pixmural.tilepx` (one tile, one blit) and
:mod:`pixmural.layers` (whole tile maps and sprite lists).
"""

__version__ = "0.1.0"

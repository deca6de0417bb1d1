"""Fast pixel routines for tile-based graphics held in NumPy arrays of 32-bit ARGB pixels.

The routines live in the compiled module :mod:`pixmural.tilepx`.
"""

"""Fast pixel routines for tile-based graphics held in NumPy arrays of 32-bit ARGB pixels.

The routines live in the compiled modules :mod:`pixmural.tilepx` (one tile, one blit),
:mod:`pixmural.layers` (whole tile maps and sprites) and :mod:`pixmural.tiles` (tile data
decoded and encoded, pictures split into tiles).
"""

# The package imports none of them: on a free-threaded interpreter importing tilepx turns the
# GIL on, which a user of layers and tiles alone should not get.

# The version is written once, in meson.build's project(); the build puts it in the package's
# metadata, read here on first use of __version__ (importlib.metadata is not imported with the
# package, so the command starts without it).
UNKNOWN_VERSION = "0+unknown"


def __getattr__(name: str) -> str:
    if name == "__version__":
        from importlib.metadata import PackageNotFoundError, version

        try:
            return version("pixmural")
        except PackageNotFoundError:  # imported from a source tree that was never installed
            return UNKNOWN_VERSION
    raise AttributeError(f"module 'pixmural' has no attribute {name!r}")

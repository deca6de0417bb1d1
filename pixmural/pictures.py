"""Picture files: the formats that keep every pixel exactly, written from arrays of ARGB pixels.

A picture of at most 256 distinct pixels (every picture the tool draws) is written with
indexed colours, each palette entry carrying its alpha; larger ones as RGBA.
"""

import io
import sys
from pathlib import PurePath
from typing import Any, BinaryIO

import numpy as np
import numpy.typing as npt

from pixmural.constants import MAX_INDEXED_COLORS

# Suffix -> (Pillow format, save options). Only formats that Pillow writes losslessly, alpha
# included, are here.
FORMATS: dict[str, tuple[str, dict[str, Any]]] = {
    ".png": ("PNG", {}),
    ".webp": ("WEBP", {"lossless": True, "exact": True}),
    ".tga": ("TGA", {}),
}
STANDARD_OUTPUT = "-"
NEEDS_PILLOW = "writing pictures needs Pillow: pip install 'pixmural[cli]' (on Debian: apt install python3-pil)"


class PictureError(Exception):
    """A picture that cannot be written; the message is one line."""


def format_of(path: str) -> str:
    """The Pillow format for `path` ("-", standard output, is PNG); PictureError for others."""
    if path == STANDARD_OUTPUT:
        return "PNG"
    suffix = PurePath(path).suffix.lower()
    if suffix not in FORMATS:
        choices = ", ".join(FORMATS)
        named = f"the suffix {suffix!r}" if suffix else "no suffix"
        raise PictureError(f"cannot write {path}: {named} is not one of {choices} (the formats that keep every pixel exactly)")
    return FORMATS[suffix][0]


def _channels(values: npt.NDArray[np.uint32]) -> npt.NDArray[np.uint8]:
    """0xAARRGGBB values as rows of R, G, B, A bytes."""
    return np.stack([(values >> 16) & 0xFF, (values >> 8) & 0xFF, values & 0xFF, values >> 24], axis=-1).astype(np.uint8)


def to_image(pixels: npt.NDArray[np.uint32]) -> Any:
    """A Pillow image of `pixels`: mode "P" with an RGBA palette when 256 colours or fewer."""
    try:
        from PIL import Image
    except ImportError:
        raise PictureError(NEEDS_PILLOW) from None
    values, indices = np.unique(pixels, return_inverse=True)
    if len(values) <= MAX_INDEXED_COLORS:
        image = Image.fromarray(indices.reshape(pixels.shape).astype(np.uint8), "P")
        image.putpalette(_channels(values).tobytes(), rawmode="RGBA")
        return image
    return Image.fromarray(_channels(pixels), "RGBA")


def write(pixels: npt.NDArray[np.uint32], path: str) -> None:
    """Writes `pixels` to `path` ("-": PNG on standard output); PictureError on failure."""
    name = format_of(path)
    options = FORMATS.get(PurePath(path).suffix.lower(), (name, {}))[1]
    image = to_image(pixels)
    if path == STANDARD_OUTPUT:
        buffer = io.BytesIO()
        image.save(buffer, format=name, **options)
        out: BinaryIO = sys.stdout.buffer
        out.write(buffer.getvalue())
        out.flush()
        return
    try:
        image.save(path, format=name, **options)
    except OSError as error:
        raise PictureError(f"cannot write {path}: {error.strerror or error}") from None

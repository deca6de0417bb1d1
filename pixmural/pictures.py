"""Picture files: read into ARGB pixels of palette colours, and written from ARGB pixels in the
formats that keep every pixel exactly.

Reading opens only the formats the tool lists (Pillow knows more, some of which run external
programs on the file), refuses what would not come through exactly (lossy formats, more than 8
bits a channel, partly transparent pixels) and matches colours to the master palette, exactly
or with --nearest to the nearest palette colour, "nearest" meaning the smallest squared
distance (dr² + dg² + db²) between 8-bit RGB values, the lower palette index winning a tie. The
palette is the master palette or one given (an RGB palette file, `files.read_rgb_palette`);
a colour that several of its entries give takes the index `tiles.split` reports for it (0x0F,
else 0x30, else the lowest: `files.preferred_index_of`).

A picture of at most 256 distinct pixels (every picture the tool draws) is written with
indexed colours, each palette entry carrying its alpha; larger ones as RGBA; BMP and GIF
(formats of indexed colours only) take pictures of at most 256 colours, opaque (GIF: or fully
transparent). The file is written whole or not at all (`pixmural.outputs`).
"""

import io
import warnings
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import PurePath
from typing import Any

import numpy as np
import numpy.typing as npt

from pixmural import files, inputs, outputs, report
from pixmural.constants import MAX_INDEXED_COLORS, MAX_PIXELS, PALETTE_SIZE
from pixmural.tilepx import get_color

NEEDS_PILLOW = "{} pictures needs Pillow: pip install 'pixmural[cli]' (on Debian: apt install python3-pil)"
# The formats read, by Pillow's names; the lossy ones are opened only to be refused by name.
READ_FORMATS = ("PNG", "BMP", "GIF", "TGA", "WEBP")
LOSSY_FORMATS = ("JPEG", "MPO")
READ_NAMES = "PNG, BMP, GIF, TGA or WebP"
# The largest picture file read: a picture of MAX_PIXELS pixels of 16-bit RGBA, uncompressed,
# and room for its headers; a picture of MAX_PIXELS pixels compresses to much less.
MAX_PICTURE_BYTES = 8 * MAX_PIXELS + (1 << 20)
OPAQUE = 0xFF000000
# Pictures are converted and matched this many pixels at a time, bounding the temporaries.
STRIP_PIXELS = 1 << 20


class PictureError(ValueError):
    """A picture that cannot be read or written; the message is one line."""


def hex_color(value: int) -> str:
    return f"#{value & 0xFFFFFF:06X}"


def place(row: int, column: int) -> str:
    return f"x {column}, y {row}"


def pillow(doing: str) -> Any:
    """Pillow's Image module; PictureError saying what to install if it is missing."""
    try:
        from PIL import Image
    except ImportError:
        raise PictureError(NEEDS_PILLOW.format(doing)) from None
    return Image


# Modes of more than 8 bits a channel that Pillow gives whole, with the step between the values
# that are 8-bit ones (0x4040 is 0x40 in 16 bits; I and F hold 8-bit values as they are).
WIDE_MODES = {"I;16": 257, "I;16B": 257, "I;16L": 257, "I;16N": 257, "I": 1, "F": 1}


def narrow(image: Any, name: str, wide_rawmode: str | None) -> Any:
    """`image` as a picture of at most 8 bits a channel: a wider one whose every value is
    exactly one of 8 bits is narrowed, any other refused naming its mode."""
    if wide_rawmode is not None:
        raise PictureError(f"cannot read {name}: its pixels have 16 bits a channel ({wide_rawmode}), "
                           "more than the 8 bits a channel of palette colours")
    if image.mode not in WIDE_MODES:
        return image
    values = np.asarray(image)
    step = WIDE_MODES[image.mode]
    if not ((values >= 0) & (values <= 255 * step) & (values % step == 0)).all():
        raise PictureError(f"cannot read {name}: its pixels are {image.mode} (more than 8 bits a channel) "
                           "with values that 8 bits do not hold exactly")
    return pillow("reading").fromarray((values // step).astype(np.uint8), "L")


def open_picture(path: str) -> Any:
    """The Pillow image of the picture file `path` ("-": standard input), loaded, of at most 8
    bits a channel."""
    Image = pillow("reading")
    name = inputs.input_name(path)
    part = inputs.read_whole(path, MAX_PICTURE_BYTES)
    if part.more:
        raise PictureError(f"{name} holds more than {MAX_PICTURE_BYTES} bytes, too large for a picture of at most "
                           f"{MAX_PIXELS} pixels")
    if not part.data:
        raise PictureError(f"{name} is empty")
    # The size is checked against MAX_PIXELS below, before the pixels are read; Pillow's own
    # check (a warning from about 89 million pixels, an error from twice that) is left out.
    Image.MAX_IMAGE_PIXELS = None
    try:
        image = Image.open(io.BytesIO(part.data), formats=READ_FORMATS + LOSSY_FORMATS)
    except Exception:  # any failure of a decoder is the file's fault, said in one line
        raise PictureError(f"cannot read {name}: not a picture ({READ_NAMES})") from None
    if image.format in LOSSY_FORMATS:
        raise PictureError(f"cannot read {name}: {image.format} is lossy, its colours are not exact; "
                           f"use a lossless format ({READ_NAMES})")
    width, height = image.size
    if width * height > MAX_PIXELS:
        raise PictureError(f"{name} is {width} x {height} pixels, more than the limit of {MAX_PIXELS} pixels")
    if width % 8 or height % 8 or width == 0 or height == 0:
        raise PictureError(f"{name} is {width} x {height} pixels: both sides must be positive multiples of 8 "
                           "(whole 8 x 8 cells)")
    # Pillow cuts 16-bit RGB and RGBA to their high bytes as it decodes: only the raw mode tells.
    rawmodes = [tile.args[0] if isinstance(tile.args, tuple) else tile.args for tile in image.tile]
    wide = next((mode for mode in rawmodes if isinstance(mode, str) and ";16" in mode), None)
    if image.mode in WIDE_MODES:
        wide = None
    if getattr(image, "n_frames", 1) > 1:
        report.warn(f"{name} holds {image.n_frames} frames: the first is the one read")
    try:
        image.load()
    except Exception as error:
        raise PictureError(f"cannot read {name}: {str(error).splitlines()[0] if str(error) else 'not a picture'}") from None
    del part
    return narrow(image, name, wide)


def argb_of(image: Any, name: str, where: Callable[[int], str] | None = None,
            only: npt.NDArray[np.bool_] | None = None) -> npt.NDArray[np.uint32]:
    """The picture as opaque ARGB pixels, 0 where fully transparent; partly transparent pixels
    are refused (only those of a one-row picture marked in `only`, where given, their place
    told by `where` from their column). Made a strip of rows at a time, so that the picture
    is in memory twice at most (Pillow's and this one), never as a whole converted copy."""
    width, height = image.size
    argb = np.empty((height, width), np.uint32)
    rows = max(1, STRIP_PIXELS // max(width, 1))
    for top in range(0, height, rows):
        bottom = min(height, top + rows)
        strip = image if (top, bottom) == (0, height) else image.crop((0, top, width, bottom))
        if strip.mode not in ("RGB", "RGBA"):
            strip = strip.convert("RGBA")
        block = argb[top:bottom]
        # Bytes B, G, R, A (or an unused X) read as one little-endian word: 0xAARRGGBB.
        block[...] = np.frombuffer(strip.tobytes("raw", "BGRX" if strip.mode == "RGB" else "BGRA"),
                                   "<u4").reshape(block.shape)
        if strip.mode == "RGB":
            block |= np.uint32(OPAQUE)
            continue
        alpha = block >> np.uint32(24)
        partial = (alpha != 0) & (alpha != 0xFF)
        if only is not None:
            partial[0] &= only
        if partial.any():
            row, column = (int(v) for v in np.argwhere(partial)[0])
            at = place(top + row, column) if where is None else where(column)
            raise PictureError(f"{name}: the pixel at {at} is partly transparent (alpha {int(alpha[row, column])}): "
                               "pixels must be opaque or fully transparent")
        block[alpha == 0] = 0
    return argb[0] if only is not None else argb


def pieces(picture: npt.NDArray[np.uint32]) -> list[npt.NDArray[np.uint32]]:
    """Views of the contiguous `picture` in raster order, STRIP_PIXELS pixels each: work on
    them makes temporaries of that size, not of the whole picture."""
    flat = picture.reshape(-1)
    return [flat[start : start + STRIP_PIXELS] for start in range(0, len(flat), STRIP_PIXELS)]


Palette = npt.NDArray[np.uint32]


def palette_colors() -> Palette:
    """The master palette's 64 opaque pixel values."""
    return np.array([get_color(index) for index in range(PALETTE_SIZE)], np.uint32)


def distinct_colors(palette: Palette) -> tuple[Palette, npt.NDArray[np.intp]]:
    """The distinct colours of `palette` and the index reported for each, in increasing order of
    those indices."""
    index_of = files.preferred_index_of(palette)
    indices = np.array(sorted(index_of.values()), np.intp)
    return palette[indices], indices


def channels(values: npt.NDArray[np.uint32]) -> npt.NDArray[np.int64]:
    """RGB of ARGB values, as rows of three integers."""
    values = values.astype(np.int64)
    return np.stack([(values >> 16) & 0xFF, (values >> 8) & 0xFF, values & 0xFF], axis=-1)


def nearest_indices(values: npt.NDArray[np.uint32], palette: Palette) -> npt.NDArray[np.intp]:
    """The palette index nearest to each colour (squared RGB distance, the lower index reported
    on a tie)."""
    colors, indices = distinct_colors(palette)
    distances = ((channels(values)[:, None, :] - channels(colors)[None, :, :]) ** 2).sum(axis=-1)
    return np.asarray(indices[np.argmin(distances, axis=1)], np.intp)


def first_pixel(mask: npt.NDArray[np.bool_]) -> str:
    row, column = divmod(int(np.argmax(mask.ravel())), mask.shape[1])
    return place(row, column)


def refuse_strangers(values: npt.NDArray[np.uint32], where: Callable[[int], str], name: str, palette: Palette) -> None:
    """Refuses the first of the colours `values` (0 aside) that is no palette colour, with a
    pixel that has it (`where`) and the nearest palette colour as a hint."""
    strangers = values[(values != 0) & ~np.isin(values, palette)]
    if len(strangers) == 0:
        return
    value = int(strangers[0])
    nearest = int(nearest_indices(np.array([value], np.uint32), palette)[0])
    raise PictureError(f"{name}: the colour {hex_color(value)} at {where(value)} is not a palette colour "
                  f"(the nearest is 0x{nearest:02X}, {hex_color(int(palette[nearest]))}; --nearest uses the nearest)")


def nearest_colors(values: npt.NDArray[np.uint32], where: Callable[[int], str], name: str,
                   palette: Palette) -> dict[int, int]:
    """The nearest palette colour of each of the distinct colours `values` (0, transparent,
    stays 0); refused where two of them would become one."""
    opaque = values[values != 0]
    # More colours than distinct palette colours always collide within the first distinct + 1.
    considered = opaque[: len(np.unique(palette)) + 1]
    moved = {0: 0}
    seen: dict[int, int] = {}
    for value, index in zip(considered.tolist(), nearest_indices(considered, palette).tolist(), strict=True):
        color = int(palette[index])
        if color in seen:
            other = seen[color]
            raise PictureError(f"{name}: the colours {hex_color(other)} (at {where(other)}) and {hex_color(value)} "
                          f"(at {where(value)}) would both become palette colour 0x{index:02X} ({hex_color(color)}) "
                          "with --nearest; make them one colour first")
        seen[color] = value
        moved[value] = color
    return moved


def palette_strip(image: Any) -> Any:
    """A 256 x 1 picture of the palette entries of the indexed picture `image`, in order."""
    strip = pillow("reading").new("P", (256, 1))
    strip.putdata(range(256))
    # A palette of alpha values too (as an image made in memory has) keeps them.
    rawmode = "RGBA" if image.palette is not None and image.palette.mode == "RGBA" else "RGB"
    strip.putpalette(image.getpalette(rawmode) or [], rawmode)
    if "transparency" in image.info:
        strip.info["transparency"] = image.info["transparency"]
    return strip


def own_entries(image: Any, entries: list[int], palette: Palette) -> bytes | str:
    """The palette indices of the colours of an indexed picture's palette entries `entries`,
    or why they cannot be had."""
    rgba = np.asarray(palette_strip(image).convert("RGBA"), np.uint32)[0]
    table = OPAQUE | rgba[:, 0] << 16 | rgba[:, 1] << 8 | rgba[:, 2]
    index_of = files.preferred_index_of(palette)
    for entry in entries:
        if int(table[entry]) not in index_of:
            return f"its palette entry {entry} ({hex_color(int(table[entry]))}) is not a palette colour"
    return bytes(index_of[int(table[entry])] for entry in entries)


def picture_colors(image: Any, name: str, nearest: bool, palette: Palette) -> npt.NDArray[np.uint32]:
    """The picture as ARGB pixels of palette colours (0: transparent): matched exactly, or
    moved to the nearest palette colours. An indexed picture is matched through its palette."""
    if image.mode == "P":
        indices = np.asarray(image, np.uint8)
        used = np.bincount(indices.ravel(), minlength=256) > 0
        table = argb_of(palette_strip(image), name, where=lambda column: first_pixel(indices == column), only=used)

        def where(value: int) -> str:
            return first_pixel(np.isin(indices, np.flatnonzero(table == value)))

        if nearest:
            moved = nearest_colors(np.unique(table[used]), where, name, palette)
            table = np.array([moved.get(value, 0) for value in table.tolist()], np.uint32)
        else:
            strangers = used & (table != 0) & ~np.isin(table, palette)
            if strangers.any():  # the one of the first pixel that has one
                first = indices.ravel()[np.argmax(strangers[indices].ravel())]
                refuse_strangers(table[first : first + 1], where, name, palette)
        return np.asarray(table[indices], np.uint32)
    picture = argb_of(image, name)
    match_colors(picture, name, nearest, palette)
    return picture


def match_colors(picture: npt.NDArray[np.uint32], name: str, nearest: bool, palette: Palette) -> None:
    """Checks that the ARGB pixels `picture` (contiguous) are palette colours or 0, or moves
    them, in place, to their nearest palette colours."""

    def where_in_picture(value: int) -> str:
        return first_pixel(picture == value)

    if not nearest:
        for piece in pieces(picture):  # in raster order: the first stranger found is the first pixel's
            strangers = (piece != 0) & ~np.isin(piece, palette)
            if strangers.any():
                first = int(np.argmax(strangers))
                refuse_strangers(piece[first : first + 1], where_in_picture, name, palette)
        return
    # More colours than distinct palette colours always collide within the first distinct + 1
    # opaque ones, so no more than those (and 0) are kept of the picture's colours.
    kept = len(np.unique(palette)) + 2
    colors = np.zeros(0, np.uint32)
    for piece in pieces(picture):
        colors = np.union1d(colors, np.unique(piece))[:kept]
    moved = nearest_colors(colors, where_in_picture, name, palette)
    keys = np.array(sorted(moved), np.uint32)
    values = np.array([moved[key] for key in keys.tolist()], np.uint32)
    for piece in pieces(picture):
        piece[...] = values[np.searchsorted(keys, piece)]


@dataclass(frozen=True)
class Format:
    """A picture format that Pillow writes losslessly, alpha included, or (`indexed`) one of at
    most 256 indexed colours, which are opaque or (`transparency`) fully transparent."""

    pillow: str  # Pillow's name of the format
    max_side: int  # the most pixels a side the format can hold
    options: dict[str, Any] = field(default_factory=dict)  # Pillow's save options
    indexed: bool = False
    transparency: bool = True


FORMATS = {
    ".png": Format("PNG", 2**31 - 1),
    ".webp": Format("WEBP", 16383, {"lossless": True, "exact": True}),
    ".tga": Format("TGA", 65535),
    ".bmp": Format("BMP", 65535, indexed=True, transparency=False),
    ".gif": Format("GIF", 65535, {"optimize": False}, indexed=True),
}
def format_of(path: str) -> Format:
    """The format of `path` by its suffix ("-", standard output, is PNG); PictureError for others."""
    if path == outputs.STANDARD_OUTPUT:
        return FORMATS[".png"]
    suffix = PurePath(path).suffix.lower()
    if suffix not in FORMATS:
        choices = ", ".join(FORMATS)
        named = f"the suffix {suffix!r}" if suffix else "no suffix"
        raise PictureError(f"cannot write {path}: {named} is not one of {choices} (the formats that keep every pixel exactly)")
    return FORMATS[suffix]


def _channels(values: npt.NDArray[np.uint32]) -> npt.NDArray[np.uint8]:
    """0xAARRGGBB values as rows of R, G, B, A bytes."""
    return np.stack([(values >> 16) & 0xFF, (values >> 8) & 0xFF, values & 0xFF, values >> 24], axis=-1).astype(np.uint8)


def to_image(pixels: npt.NDArray[np.uint32]) -> Any:
    """A Pillow image of `pixels`: mode "P" with an RGBA palette when 256 colours or fewer."""
    Image = pillow("writing")
    values, indices = np.unique(pixels, return_inverse=True)
    if len(values) <= MAX_INDEXED_COLORS:
        image = Image.fromarray(indices.reshape(pixels.shape).astype(np.uint8), "P")
        image.putpalette(_channels(values).tobytes(), rawmode="RGBA")
        return image
    return Image.fromarray(_channels(pixels), "RGBA")


def indexed_image(pixels: npt.NDArray[np.uint32], path: str, picture_format: Format) -> Any:
    """A Pillow image of `pixels` in indexed colours with an RGB palette, pixel 0 (where the
    format has transparency) the transparent entry; PictureError for pixels it cannot hold."""
    values, indices = np.unique(pixels, return_inverse=True)
    kind = f"a {picture_format.pillow} picture"
    if len(values) > MAX_INDEXED_COLORS:
        raise PictureError(f"cannot write {path}: the picture has {len(values)} colours, more than the "
                           f"{MAX_INDEXED_COLORS} indexed colours of {kind}; write it as .png")
    partial = values[(values != 0) & (values >> 24 != 0xFF)]
    if len(partial) or (not picture_format.transparency and values[0] == 0):
        value = int(partial[0]) if len(partial) else 0
        raise PictureError(f"cannot write {path}: the picture has pixels of alpha {value >> 24}, which {kind} does not "
                           "hold (its colours are opaque" + (", or fully transparent" if picture_format.transparency
                                                             else "") + "); write it as .png")
    image = pillow("writing").fromarray(indices.reshape(pixels.shape).astype(np.uint8), "P")
    image.putpalette(_channels(values)[:, :3].tobytes(), rawmode="RGB")
    if values[0] == 0:
        image.info["transparency"] = 0
    return image


def write(pixels: npt.NDArray[np.uint32], path: str) -> None:
    """Writes `pixels` to `path` ("-": PNG on standard output); OutputError on failure.
    BrokenPipeError when standard output is a pipe whose reader has gone."""
    picture_format = format_of(path)
    fd = outputs.standard_output_fd() if path == outputs.STANDARD_OUTPUT else -1
    image = indexed_image(pixels, path, picture_format) if picture_format.indexed else to_image(pixels)

    def save(file: Any) -> None:
        extra = {"transparency": image.info["transparency"]} if "transparency" in image.info else {}
        image.save(file, format=picture_format.pillow, **picture_format.options, **extra)

    if path != outputs.STANDARD_OUTPUT:
        outputs.write_file(path, save)
        return
    buffer = io.BytesIO()
    save(buffer)
    try:
        outputs.write_all(fd, buffer.getbuffer())
    except BrokenPipeError:
        raise
    except OSError as error:
        raise outputs.OutputError(f"cannot write standard output: {error.strerror or error}") from None

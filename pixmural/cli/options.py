"""What the commands' parsers share: the number and palette-index argument types, the options
several commands take, the parser class, and what those options mean once parsed.
"""

import argparse
import io
import re
import sys
from collections.abc import Callable
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from _typeshed import SupportsWrite

from pixmural import files, inputs, pictures, report
from pixmural.cli import errors
from pixmural.constants import COLORS_PER_SET, DEFAULT_BACKGROUND, DEFAULT_SCALE, PALETTE_SIZE

MAP_FORMATS = ("An AREASFILE holds 2 bits an area of 2 x 2 cells: cell (r, c) reads byte (r // 4) * ceil(columns / 4) "
               "+ c // 4 at bit shift ((r % 4) // 2) * 4 + ((c % 4) // 2) * 2 (64 bytes for 32 x 30 cells). A PALFILE "
               "holds 4 bytes a colour set: the background, then the three colours (16 bytes for 4 sets). A file too "
               "short for the map is refused; the bytes past what the map needs are ignored with a warning.")

class Parser(argparse.ArgumentParser):
    """argparse's parser, except that a failed write of --help or --version to standard output
    is raised (argparse drops it and exits 0), for the entry point to report."""

    def _print_message(self, message: str, file: SupportsWrite[str] | None = None) -> None:
        if file is sys.stdout and isinstance(file, io.TextIOBase):
            file.write(message)
            file.flush()
        else:
            super()._print_message(message, file)


DECIMAL = re.compile(r"[+-]?[0-9]+")
DOLLAR_HEX = re.compile(r"\$([0-9A-Fa-f]+)")


type Subparsers = argparse._SubParsersAction[Parser]


def add_command(subparsers: Subparsers, name: str, *, help: str, usage: str, description: str,
                epilog: str) -> argparse.ArgumentParser:
    """The parser of the command `name`: its help, examples after the options, kept as written."""
    return subparsers.add_parser(name, help=help, usage=usage, description=description, epilog=epilog,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)


def number(text: str) -> int:
    """An integer in decimal (leading zeros allowed), or hexadecimal written 0x16 or $16 (octal
    0o, binary 0b)."""
    body = text.strip()
    try:
        if DECIMAL.fullmatch(body):
            return int(body, 10)
        if hexadecimal := DOLLAR_HEX.fullmatch(body):
            return int(hexadecimal[1], 16)
        return int(body, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None


def palette_index(text: str) -> int:
    value = number(text)
    if not 0 <= value < PALETTE_SIZE:
        raise argparse.ArgumentTypeError(f"not a palette index 0 to 63 (0x00 to 0x3F): {text!r}")
    return value


def color_set(text: str) -> bytes:
    parts = text.split(",")
    if len(parts) != COLORS_PER_SET:
        raise argparse.ArgumentTypeError(f"expected three palette indices separated by commas: {text!r}")
    return bytes(palette_index(part.strip()) for part in parts)


def color_sets(text: str) -> bytes:
    """Colour sets separated by ';', each three palette indices separated by commas."""
    return b"".join(color_set(part) for part in text.split(";"))


def warn_of_decimals[T](option: str, parse: Callable[[str], T]) -> Callable[[str], T]:
    """`parse` for the palette indices of `option`, warning of bare decimal values of 10 or more:
    palette indices are mostly written in hexadecimal, and 16 is not 0x16."""

    def read(text: str) -> T:
        value = parse(text)
        decimals = [part.strip() for part in re.split("[,;]", text) if DECIMAL.fullmatch(part.strip())]
        decimals = [part for part in decimals if int(part, 10) >= 10]
        if decimals:
            verb = "is" if len(decimals) == 1 else "are"
            as_hex = ", ".join(f"0x{int(part, 10):02X}" for part in decimals)
            report.warn(f"{option} {text}: {', '.join(decimals)} {verb} read as decimal ({as_hex}); "
                        f"hexadecimal is written 0x{decimals[0]} or ${decimals[0]}")
        return value

    return read


def at_least(minimum: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        value = number(text)
        if value < minimum:
            raise argparse.ArgumentTypeError(f"must be at least {minimum}: {text!r}")
        return value

    return parse


def output_path(text: str) -> str:
    try:
        pictures.format_of(text)
    except pictures.PictureError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return text


def add_output(command: argparse.ArgumentParser) -> None:
    command.add_argument("-o", "--output", required=True, type=output_path,
                         help="picture to write: .png, .webp or .tga (lossless), .bmp or .gif (indexed colours, at most "
                         "256), or - for PNG on standard output")


def add_background(command: argparse.ArgumentParser) -> None:
    behind = command.add_mutually_exclusive_group()
    behind.add_argument("--background", type=warn_of_decimals("--background", palette_index),
                        help=f"palette index shown for colour index 0 (default {DEFAULT_BACKGROUND})")
    behind.add_argument("--transparent", action="store_true", help="draw colour index 0 fully transparent")


def add_cell_bytes(command: argparse.ArgumentParser) -> None:
    command.add_argument("--cell-bytes", type=int, choices=files.CELL_BYTES, default=1,
                         help="bytes a map cell: 1, or 2 little-endian for more than 256 tiles (default 1)")


def add_scale(command: argparse.ArgumentParser) -> None:
    command.add_argument("--scale", type=at_least(1), default=DEFAULT_SCALE, help=f"integer scale (default {DEFAULT_SCALE})")


def background_of(arguments: argparse.Namespace, given: int | None = None) -> int | None:
    """The palette index shown by colour index 0: --background, else `given` (a palette
    file's), else the default; None with --transparent."""
    if arguments.transparent:
        return None
    if arguments.background is not None:
        return int(arguments.background)
    return int(DEFAULT_BACKGROUND, 0) if given is None else given


RGB_PALETTE_HELP = ("RGB palette file: 64 colours of 3 bytes (red, green, blue), entry p the colour of palette index p "
                    "(default: the master palette)")


def add_rgb_palette(command: argparse.ArgumentParser, help: str = RGB_PALETTE_HELP) -> None:
    command.add_argument("--rgb-palette", metavar="RGBFILE", help=help)


def rgb_palette_of(arguments: argparse.Namespace) -> pictures.Palette | None:
    """The pixel values of --rgb-palette, or None without it."""
    if arguments.rgb_palette is None:
        return None
    return inputs.load_rgb_palette(arguments.rgb_palette)


type Proxies = bytes  # for each palette index, the index it is drawn with (256 bytes, for bytes.translate)


def drawn_in(palette: pictures.Palette | None, used: bytes,
             draw: Callable[[Proxies], npt.NDArray[np.uint32]]) -> npt.NDArray[np.uint32]:
    """What `draw` draws, in the colours of `palette` (None: the master palette's). `draw` gets
    for each palette index the index to draw it with: each of the palette indices `used` one of
    a distinct master colour, whose pixels are then given the colour of `palette` at the index
    it stands for, so that indices of one master colour keep their own colours. More indices
    than distinct master colours take two drawings, each index in one of them, the others there
    drawn in a colour set aside for them."""
    identity = bytes(range(256))
    if palette is None:
        return draw(identity)
    master = pictures.palette_colors()
    _, proxies = pictures.distinct_colors(master)
    wanted = sorted(set(used))
    if len(wanted) <= len(proxies):
        groups, others = [wanted], None
    else:
        *proxies, others = proxies.tolist()
        groups = [wanted[: len(proxies)], wanted[len(proxies) :]]
    result: npt.NDArray[np.uint32] | None = None
    for group in groups:
        table = bytearray(identity)
        for index in wanted:
            table[index] = others if others is not None else index
        for index, proxy in zip(group, proxies):
            table[index] = proxy
        pixels = draw(bytes(table))
        keys = master[[table[index] for index in group]]
        order = np.argsort(keys)
        values = palette[np.array(group, np.intp)[order]]
        mine = (pixels != 0) & (pixels != (0 if others is None else master[others]))
        pixels[mine] = values[np.searchsorted(keys[order], pixels[mine])]
        if result is None:
            result = pixels
        else:
            result[mine] = pixels[mine]
    assert result is not None
    return result

"""The command line of the tool: its commands, their options and the types that read them.

Each command's parser carries `draw`, the function of `pixmural.commands` that makes its picture,
and `parser`, for usage errors found after parsing.
"""

import argparse
import io
import re
import sys
from collections.abc import Callable
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from _typeshed import SupportsWrite

import pixmural
from pixmural import commands, pictures, report
from pixmural.constants import (COLORS_PER_SET, DEFAULT_BACKGROUND, DEFAULT_COLORS, DEFAULT_GRID, DEFAULT_MAP_COLUMNS,
                                DEFAULT_SCALE, DEFAULT_SHEET_COLUMNS, DEFAULT_SWATCH, PALETTE_SIZE)

SHEET_EXAMPLES = """examples:
  pixmural sheet tiles.chr -o tiles.png --scale 3 --grid
  pixmural sheet - -o - --first 256 --count 64 --transparent < bank.bin > part.png"""
MAP_EXAMPLES = """examples:
  pixmural map bank.chr --map level1.map --sets level1.sets --colors "0x16,0x27,0x30;0x01,0x21,0x31" -o level1.png
  pixmural map --demo -o demo-screen.png --scale 3"""
PALETTE_EXAMPLES = """examples:
  pixmural palette -o palette.png
  pixmural palette -o palette.webp --swatch 32"""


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
                         help="picture to write: .png, .webp or .tga (lossless), or - for PNG on standard output")


def add_background(command: argparse.ArgumentParser) -> None:
    behind = command.add_mutually_exclusive_group()
    behind.add_argument("--background", type=warn_of_decimals("--background", palette_index),
                        default=palette_index(DEFAULT_BACKGROUND),
                        help=f"palette index shown for colour index 0 (default {DEFAULT_BACKGROUND})")
    behind.add_argument("--transparent", action="store_true", help="draw colour index 0 fully transparent")


def add_scale(command: argparse.ArgumentParser) -> None:
    command.add_argument("--scale", type=at_least(1), default=DEFAULT_SCALE, help=f"integer scale (default {DEFAULT_SCALE})")


def build_parser(prog: str) -> argparse.ArgumentParser:
    main = Parser(prog=prog, description="Pictures of two-plane tile files, drawn with pixmural.tilepx and pixmural.layers.")
    main.add_argument("--version", action="version", version=f"%(prog)s {pixmural.__version__}")
    subcommands = main.add_subparsers(dest="command", required=True)

    tiles = subcommands.add_parser(
        "sheet", help="draw the tiles of a two-plane tile file in a grid",
        usage="%(prog)s (FILE | --demo) -o OUTPUT [options]", epilog=SHEET_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Draws every 16-byte tile of FILE (low plane, then high plane), 16 to a row.",
    )
    source = tiles.add_mutually_exclusive_group(required=True)
    source.add_argument("file", nargs="?", help="tile file, or - for standard input")
    source.add_argument("--demo", action="store_true", help="draw the demo tile bank that ships with pixmural")
    add_output(tiles)
    tiles.add_argument("--columns", type=at_least(1), default=DEFAULT_SHEET_COLUMNS,
                       help=f"tiles per row (default {DEFAULT_SHEET_COLUMNS})")
    add_scale(tiles)
    tiles.add_argument("--colors", type=warn_of_decimals("--colors", color_set), default=color_set(DEFAULT_COLORS),
                       help=f"palette indices of colour indices 1, 2, 3 (default {DEFAULT_COLORS})")
    add_background(tiles)
    tiles.add_argument("--grid", type=warn_of_decimals("--grid", palette_index), nargs="?",
                       const=palette_index(DEFAULT_GRID),
                       help=f"1-pixel lines between tiles, in this palette index (default {DEFAULT_GRID})")
    tiles.add_argument("--first", type=at_least(0), default=0, help="first tile to draw (default 0)")
    tiles.add_argument("--count", type=at_least(1), help="number of tiles to draw (default: to the end)")
    tiles.set_defaults(draw=commands.draw_sheet, parser=tiles)

    tile_map = subcommands.add_parser(
        "map", help="draw a tile map: one tile number a cell, with colour sets and flips",
        usage="%(prog)s (ROM --map MAPFILE | --demo) -o OUTPUT [options]", epilog=MAP_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Draws MAPFILE, one byte a cell (a tile of ROM, row-major), --map-columns cells a row. "
        "SETSFILE and FLIPSFILE hold one byte a cell too: the colour set of the cell (0 first in --colors) and "
        "its flips (bit 0 mirrors left-right, bit 1 top-bottom).",
    )
    map_source = tile_map.add_mutually_exclusive_group(required=True)
    map_source.add_argument("rom", nargs="?", help="tile file (16 bytes a tile), or - for standard input")
    map_source.add_argument("--demo", action="store_true", help="draw the demo screen made of the demo tile bank")
    tile_map.add_argument("--map", dest="map_file", metavar="MAPFILE", help="tile numbers, one byte a cell")
    add_output(tile_map)
    tile_map.add_argument("--map-columns", type=at_least(1), default=DEFAULT_MAP_COLUMNS,
                          help=f"cells a row (default {DEFAULT_MAP_COLUMNS})")
    tile_map.add_argument("--sets", metavar="SETSFILE", help="colour set of each cell (default: set 0)")
    tile_map.add_argument("--flips", metavar="FLIPSFILE", help="flip bits of each cell (default: none)")
    tile_map.add_argument("--colors", type=warn_of_decimals("--colors", color_sets),
                          default=color_sets(DEFAULT_COLORS),
                          help=f"colour sets separated by ';', set 0 first (default {DEFAULT_COLORS})")
    add_background(tile_map)
    tile_map.add_argument("--base", type=at_least(0), default=0, help="byte offset in ROM of tile 0 (default 0)")
    add_scale(tile_map)
    tile_map.set_defaults(draw=commands.draw_map, parser=tile_map)

    swatches = subcommands.add_parser(
        "palette", help="draw the 64 master-palette colours, 16 to a row",
        usage="%(prog)s -o OUTPUT [--swatch N]", epilog=PALETTE_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Draws the 64 master-palette colours as square swatches in index order.",
    )
    add_output(swatches)
    swatches.add_argument("--swatch", type=at_least(1), default=DEFAULT_SWATCH,
                          help=f"swatch size in pixels (default {DEFAULT_SWATCH})")
    swatches.set_defaults(draw=commands.draw_palette, parser=swatches)
    return main

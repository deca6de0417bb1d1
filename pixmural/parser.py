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
from pixmural import commands, formats, importing, pictures, report
from pixmural.constants import (COLORS_PER_SET, DEFAULT_BACKGROUND, DEFAULT_COLORS, DEFAULT_GRID, DEFAULT_MAP_COLUMNS,
                                DEFAULT_SCALE, DEFAULT_SHEET_COLUMNS, DEFAULT_SWATCH, PALETTE_SIZE)

SHEET_EXAMPLES = """examples:
  pixmural sheet tiles.chr -o tiles.png --scale 3 --grid
  pixmural sheet - -o - --first 256 --count 64 --transparent < bank.bin > part.png"""
MAP_EXAMPLES = """files that other tile tools write:
  pixmural map bank.chr --map level1.map --areas level1.areas --palette level1.pal -o level1.png
  pixmural map bank.chr --screen title.screen --palette title.pal -o title.png
  pixmural map big.chr --map big.map --cell-bytes 2 --map-columns 64 -o big.png

examples:
  pixmural map bank.chr --map level1.map --sets level1.sets --colors "0x16,0x27,0x30;0x01,0x21,0x31" -o level1.png
  pixmural map --demo -o demo-screen.png --scale 3"""
MAP_FORMATS = ("An AREASFILE holds 2 bits an area of 2 x 2 cells: cell (r, c) reads byte (r // 4) * ceil(columns / 4) "
               "+ c // 4 at bit shift ((r % 4) // 2) * 4 + ((c % 4) // 2) * 2 (64 bytes for 32 x 30 cells). A PALFILE "
               "holds 4 bytes a colour set: the background, then the three colours (16 bytes for 4 sets). A file too "
               "short for the map is refused; the bytes past what the map needs are ignored with a warning.")
IMPORT_EXAMPLES = """more examples:
  pixmural import title.png -o title.chr --screen title.screen --palette title.pal
  pixmural import level1.png -o level1.chr --map level1.map --areas level1.areas --palette level1.pal --max-sets 4
  pixmural import drawn.png -o drawn.chr --map drawn.map --sets drawn.sets --nearest
  pixmural import sheet.png -o sheet.chr --sheet --indexed
  pixmural import big.png -o big.chr --map big.map --cell-bytes 2
  pixmural import - -o - --map level1.map < level1.png > level1.chr

examples:
  pixmural import level1.png -o level1.chr --map level1.map --sets level1.sets --flips level1.flips
  pixmural import sheet.png -o sheet.chr --sheet --colors "0x16,0x27,0x30" --background 0x0F"""
IMPORT_DESCRIPTION = (
    "Splits PICTURE (PNG, BMP, GIF, TGA or WebP; sides multiples of 8) into 8 x 8 tiles and writes the tile bank "
    "(16 bytes a tile) to ROM, and the map and its files to those named; identical tiles are stored once. Every "
    "pixel must be a palette colour, or fully transparent (drawn as colour index 0). The colour sets are found, "
    "as few as can be, with the colour order inside each chosen for the fewest tiles, unless --colors gives them. "
    "It prints the number of tiles and colour sets, the background and the command that draws the files back. "
    "--nearest moves each colour to the palette colour at the smallest squared RGB distance "
    "(dr² + dg² + db², lowest palette index on a tie) and refuses two colours that would become one. "
    "--indexed reads an indexed picture's own colour indices instead of its colours: colour index = index % 4, "
    "colour set = index // 4. " + MAP_FORMATS)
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
                        help=f"palette index shown for colour index 0 (default {DEFAULT_BACKGROUND})")
    behind.add_argument("--transparent", action="store_true", help="draw colour index 0 fully transparent")


def add_scale(command: argparse.ArgumentParser) -> None:
    command.add_argument("--scale", type=at_least(1), default=DEFAULT_SCALE, help=f"integer scale (default {DEFAULT_SCALE})")


def add_import(subcommands: "argparse._SubParsersAction[Parser]") -> None:
    bring = subcommands.add_parser(
        "import", help="split a picture into a tile bank, a map and its colour sets",
        usage="%(prog)s PICTURE -o ROM (--map MAPFILE | --screen SCREENFILE | --sheet) [options]",
        epilog=IMPORT_EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter, description=IMPORT_DESCRIPTION,
    )
    bring.add_argument("picture", metavar="PICTURE", help="picture to split, or - for standard input")
    bring.add_argument("-o", "--output", metavar="ROM", required=True,
                       help="tile bank to write (16 bytes a tile), or - for standard output")
    bring.add_argument("--map", dest="map_file", metavar="MAPFILE", help="map to write: the tile of each cell, row-major")
    bring.add_argument("--screen", metavar="SCREENFILE",
                       help="screen file to write (a 256 x 240 picture): the 32 x 30 map, then its 64-byte areas file")
    cell_sets = bring.add_mutually_exclusive_group()
    cell_sets.add_argument("--sets", metavar="SETSFILE", help="colour sets to write, one byte a cell")
    cell_sets.add_argument("--areas", metavar="AREASFILE",
                           help="areas file to write: one colour set (0 to 3) for each 2 x 2 cells")
    bring.add_argument("--flips", metavar="FLIPSFILE",
                       help="flips to write, one byte a cell; stores tiles equal up to mirroring once")
    bring.add_argument("--palette", metavar="PALFILE", help="palette file to write: the background and three colours a set")
    bring.add_argument("--colors", type=warn_of_decimals("--colors", color_sets),
                       help="the colour sets to use, separated by ';' (default: found from the picture)")
    bring.add_argument("--background", type=warn_of_decimals("--background", palette_index),
                       help="palette index of colour index 0 (default: found from the picture)")
    bring.add_argument("--sheet", action="store_true", help="one tile a cell, in row-major order (a tile sheet)")
    bring.add_argument("--indexed", action="store_true",
                       help="read the picture's own colour indices: colour index = index %% 4, colour set = index // 4")
    bring.add_argument("--nearest", action="store_true",
                       help="use the nearest palette colour (squared RGB distance) for colours not in the palette")
    bring.add_argument("--max-tiles", type=at_least(1), help="refuse a picture that needs more tiles")
    bring.add_argument("--max-sets", type=at_least(1), help="refuse a picture that needs more colour sets")
    bring.add_argument("--cell-bytes", type=int, choices=formats.CELL_BYTES, default=1,
                       help="bytes a map cell: 1, or 2 little-endian for more than 256 tiles (default 1)")
    bring.set_defaults(draw=importing.import_picture, parser=bring)


def build_parser(prog: str) -> argparse.ArgumentParser:
    main = Parser(prog=prog, description="Pictures of two-plane tile files, drawn with pixmural.tilepx and pixmural.layers, "
                  "and pictures split into tile files with pixmural.tiles.")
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
        usage="%(prog)s (ROM (--map MAPFILE | --screen SCREENFILE) | --demo) -o OUTPUT [options]", epilog=MAP_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Draws MAPFILE, one byte a cell (a tile of ROM, row-major), --map-columns cells a row. "
        "SETSFILE and FLIPSFILE hold one byte a cell too: the colour set of the cell (0 first in --colors) and "
        "its flips (bit 0 mirrors left-right, bit 1 top-bottom). " + MAP_FORMATS,
    )
    map_source = tile_map.add_mutually_exclusive_group(required=True)
    map_source.add_argument("rom", nargs="?", help="tile file (16 bytes a tile), or - for standard input")
    map_source.add_argument("--demo", action="store_true", help="draw the demo screen made of the demo tile bank")
    tile_map.add_argument("--map", dest="map_file", metavar="MAPFILE", help="tile numbers, one byte a cell (see --cell-bytes)")
    tile_map.add_argument("--screen", metavar="SCREENFILE",
                          help="a 32 x 30 map of one-byte cells followed by its 64-byte areas file, instead of --map")
    tile_map.add_argument("--cell-bytes", type=int, choices=formats.CELL_BYTES, default=1,
                          help="bytes a map cell: 1, or 2 little-endian for more than 256 tiles (default 1)")
    add_output(tile_map)
    tile_map.add_argument("--map-columns", type=at_least(1), default=DEFAULT_MAP_COLUMNS,
                          help=f"cells a row (default {DEFAULT_MAP_COLUMNS})")
    cell_sets = tile_map.add_mutually_exclusive_group()
    cell_sets.add_argument("--sets", metavar="SETSFILE", help="colour set of each cell (default: set 0)")
    cell_sets.add_argument("--areas", metavar="AREASFILE", help="colour sets of 2 x 2-cell areas, 2 bits an area")
    tile_map.add_argument("--flips", metavar="FLIPSFILE", help="flip bits of each cell (default: none)")
    set_colors = tile_map.add_mutually_exclusive_group()
    set_colors.add_argument("--colors", type=warn_of_decimals("--colors", color_sets),
                            default=color_sets(DEFAULT_COLORS),
                            help=f"colour sets separated by ';', set 0 first (default {DEFAULT_COLORS})")
    set_colors.add_argument("--palette", metavar="PALFILE",
                            help="colour sets from a palette file, 4 bytes a set: the background, then three colours; "
                            "its first byte is the background unless --background is given")
    add_background(tile_map)
    tile_map.add_argument("--base", type=at_least(0), default=0, help="byte offset in ROM of tile 0 (default 0)")
    add_scale(tile_map)
    tile_map.set_defaults(draw=commands.draw_map, parser=tile_map)

    add_import(subcommands)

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

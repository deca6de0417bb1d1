"""The pixmural command (`pixmural`, or `python -m pixmural`): pictures of tile files.

Bad arguments end in argparse's usage line and one error line (exit status 2); inputs that
cannot be read, pictures over the size limit and outputs that cannot be written end in one
line `pixmural: error: ...` (exit status 1). No input ends in a traceback.
"""

import argparse
import sys
from collections.abc import Callable, Sequence

import numpy as np

import pixmural
from pixmural import pictures, sheet, sources
from pixmural.demo import demo_bank

DEFAULT_COLORS = "0x16,0x27,0x30"
DEFAULT_BACKGROUND = "0x0F"
DEFAULT_GRID = "0x00"
# The largest picture drawn: 64 Mi pixels, 256 MiB of ARGB pixels while it is drawn.
MAX_PIXELS = 1 << 26

SHEET_EXAMPLES = """examples:
  pixmural sheet tiles.chr -o tiles.png --scale 3 --grid
  pixmural sheet - -o - --first 256 --count 64 --transparent < bank.bin > part.png"""
PALETTE_EXAMPLES = """examples:
  pixmural palette -o palette.png
  pixmural palette -o palette.webp --swatch 32"""


class Failure(Exception):
    """An error reported as one line and exit status 1."""


def number(text: str) -> int:
    """An integer in decimal, or hexadecimal with 0x (octal 0o, binary 0b)."""
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None


def palette_index(text: str) -> int:
    value = number(text)
    if not 0 <= value < sheet.PALETTE_SIZE:
        raise argparse.ArgumentTypeError(f"not a palette index 0 to 63 (0x00 to 0x3F): {text!r}")
    return value


def color_set(text: str) -> bytes:
    parts = text.split(",")
    if len(parts) != 3:
        raise argparse.ArgumentTypeError(f"expected three palette indices separated by commas: {text!r}")
    return bytes(palette_index(part.strip()) for part in parts)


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


def too_large(rows: int, columns: int, narrowing: str) -> Failure:
    return Failure(
        f"the picture would be {columns} x {rows} pixels, more than the limit of {MAX_PIXELS} "
        f"pixels; {narrowing}"
    )


def check_size(shape: tuple[int, int], narrowing: str) -> None:
    rows, columns = shape
    if rows * columns > MAX_PIXELS:
        raise too_large(rows, columns, narrowing)


def add_output(command: argparse.ArgumentParser) -> None:
    command.add_argument("-o", "--output", required=True, type=output_path,
                         help="picture to write: .png, .webp or .tga (lossless), or - for PNG on standard output")


def build_parser(prog: str) -> argparse.ArgumentParser:
    main = argparse.ArgumentParser(prog=prog, description="Pictures of two-plane tile files, drawn with pixmural.tilepx.")
    main.add_argument("--version", action="version", version=f"%(prog)s {pixmural.__version__}")
    commands = main.add_subparsers(dest="command", required=True)

    tiles = commands.add_parser(
        "sheet", help="draw the tiles of a two-plane tile file in a grid",
        usage="%(prog)s (FILE | --demo) -o OUTPUT [options]", epilog=SHEET_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Draws every 16-byte tile of FILE (low plane, then high plane), 16 to a row.",
    )
    source = tiles.add_mutually_exclusive_group(required=True)
    source.add_argument("file", nargs="?", help="tile file, or - for standard input")
    source.add_argument("--demo", action="store_true", help="draw the demo tile bank that ships with pixmural")
    add_output(tiles)
    tiles.add_argument("--columns", type=at_least(1), default=16, help="tiles per row (default 16)")
    tiles.add_argument("--scale", type=at_least(1), default=2, help="integer scale (default 2)")
    tiles.add_argument("--colors", type=color_set, default=color_set(DEFAULT_COLORS),
                       help=f"palette indices of colour indices 1, 2, 3 (default {DEFAULT_COLORS})")
    behind = tiles.add_mutually_exclusive_group()
    behind.add_argument("--background", type=palette_index, default=palette_index(DEFAULT_BACKGROUND),
                        help=f"palette index shown for colour index 0 (default {DEFAULT_BACKGROUND})")
    behind.add_argument("--transparent", action="store_true", help="draw colour index 0 fully transparent")
    tiles.add_argument("--grid", type=palette_index, nargs="?", const=palette_index(DEFAULT_GRID),
                       help=f"1-pixel lines between tiles, in this palette index (default {DEFAULT_GRID})")
    tiles.add_argument("--first", type=at_least(0), default=0, help="first tile to draw (default 0)")
    tiles.add_argument("--count", type=at_least(1), help="number of tiles to draw (default: to the end)")
    tiles.set_defaults(draw=draw_sheet)

    swatches = commands.add_parser(
        "palette", help="draw the 64 master-palette colours, 16 to a row",
        usage="%(prog)s -o OUTPUT [--swatch N]", epilog=PALETTE_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Draws the 64 master-palette colours as square swatches in index order.",
    )
    add_output(swatches)
    swatches.add_argument("--swatch", type=at_least(1), default=16, help="swatch size in pixels (default 16)")
    swatches.set_defaults(draw=draw_palette)
    return main


def read_tiles(path: str, first: int, count: int | None, max_tiles: int, check_count: Callable[[int], None]) -> bytes:
    """The bytes of tiles first to first + count (count None: to the end of the input), at most
    `max_tiles` of them; `check_count` refuses a count of tiles too large to draw."""
    name = sources.describe(path)
    length = None if count is None else count * sheet.TILE_BYTES
    try:
        part = sources.read_part(path, first * sheet.TILE_BYTES, length, max_tiles * sheet.TILE_BYTES)
    except sources.SourceError as error:
        raise Failure(str(error)) from None
    if part.size is not None:
        total = part.size // sheet.TILE_BYTES
        if part.size == 0:
            raise Failure(f"{name} is empty")
        if total == 0:
            raise Failure(f"{name} holds {part.size} bytes, less than one 16-byte tile")
        if first >= total:
            raise Failure(f"--first {first} is past the last tile ({total} tiles, 0 to {total - 1})")
        if count is not None and first + count > total:
            raise Failure(f"--first {first} --count {count} reaches past the last tile ({total} tiles)")
    if count is None and part.more:
        if part.size is not None:
            check_count(part.size // sheet.TILE_BYTES - first)
        raise Failure(f"{name} holds more than {max_tiles} tiles from tile {first}, too many for one picture "
                      f"of at most {MAX_PIXELS} pixels; choose them with --first and --count")
    whole = len(part.data) - len(part.data) % sheet.TILE_BYTES
    if whole != len(part.data):
        print(f"pixmural: warning: {name} holds {first * sheet.TILE_BYTES + len(part.data)} bytes, not a multiple "
              f"of 16: the last {len(part.data) - whole} bytes (a partial tile) are ignored", file=sys.stderr)
    return part.data[:whole]


def max_sheet_tiles(columns: int, scale: int, grid: bool) -> int:
    """The most tiles a sheet of these settings can hold within MAX_PIXELS (0 if none)."""
    low, high = 0, MAX_PIXELS
    while low < high:
        middle = (low + high + 1) // 2
        rows, width = sheet.sheet_shape(middle, columns, scale, grid)
        if rows * width <= MAX_PIXELS:
            low = middle
        else:
            high = middle - 1
    return low


def draw_sheet(arguments: argparse.Namespace) -> sheet.Pixels:
    grid = arguments.grid is not None

    def check_count(count: int) -> None:
        check_size(sheet.sheet_shape(count, arguments.columns, arguments.scale, grid),
                   "draw fewer tiles (--first, --count), use fewer --columns or a smaller --scale")

    if arguments.count is not None:
        check_count(arguments.count)
    max_tiles = max_sheet_tiles(arguments.columns, arguments.scale, grid)
    if max_tiles == 0:
        check_count(1)
    if arguments.demo:
        bank = demo_bank()
        total = len(bank) // sheet.TILE_BYTES
        if arguments.first >= total:
            raise Failure(f"--first {arguments.first} is past the last tile ({total} tiles, 0 to {total - 1})")
        count = total - arguments.first if arguments.count is None else arguments.count
        if arguments.first + count > total:
            raise Failure(f"--first {arguments.first} --count {count} reaches past the last tile ({total} tiles)")
        rom = bank[arguments.first * sheet.TILE_BYTES : (arguments.first + count) * sheet.TILE_BYTES]
    else:
        rom = read_tiles(arguments.file, arguments.first, arguments.count, max_tiles, check_count)
    count = len(rom) // sheet.TILE_BYTES
    check_count(count)
    background = None if arguments.transparent else arguments.background
    return sheet.sheet(rom, arguments.colors, background, count=count, columns=arguments.columns,
                       scale=arguments.scale, grid=arguments.grid)


def draw_palette(arguments: argparse.Namespace) -> sheet.Pixels:
    check_size(sheet.palette_shape(arguments.swatch), "use a smaller --swatch")
    return sheet.palette(arguments.swatch)


def main(argv: Sequence[str] | None = None, prog: str = "pixmural") -> int:
    """Runs the command line `argv` (default: sys.argv[1:]); returns the exit status."""
    arguments = build_parser(prog).parse_args(argv)
    try:
        pixels: np.ndarray = arguments.draw(arguments)
        pictures.write(pixels, arguments.output)
    except (Failure, pictures.PictureError) as failure:
        print(f"pixmural: error: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("pixmural: interrupted", file=sys.stderr)
        return 130
    return 0

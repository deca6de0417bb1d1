"""`python -m pixmural`: tile sheets and the palette as PNG files.

    python -m pixmural sheet FILE -o sheet.png [--columns 16] [--scale 2] [--colors 0x16,0x27,0x30]
                             [--background 0x0F] [--grid [INDEX]] [--first N] [--count N]
    python -m pixmural sheet --demo -o demo.png
    python -m pixmural palette -o palette.png [--swatch 16]
"""

import argparse
import sys

from pixmural import sheet
from pixmural.demo import demo_bank

DEFAULT_COLORS = "0x16,0x27,0x30"
DEFAULT_BACKGROUND = "0x0F"
DEFAULT_GRID = "0x00"
NEEDS_PILLOW = "writing PNG files needs Pillow: pip install 'pixmural[cli]' (on Debian: apt install python3-pil)"


class Failure(Exception):
    """An error reported as one line and a non-zero exit."""


def number(text):
    """An integer in decimal, or hexadecimal with 0x (octal 0o, binary 0b)."""
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None


def palette_index(text):
    value = number(text)
    if not 0 <= value < sheet.PALETTE_SIZE:
        raise argparse.ArgumentTypeError(f"not a palette index 0 to 63 (0x00 to 0x3F): {text!r}")
    return value


def color_set(text):
    parts = text.split(",")
    if len(parts) != 3:
        raise argparse.ArgumentTypeError(f"expected three palette indices separated by commas: {text!r}")
    return bytes(palette_index(part.strip()) for part in parts)


def at_least(minimum):
    def parse(text):
        value = number(text)
        if value < minimum:
            raise argparse.ArgumentTypeError(f"must be at least {minimum}: {text!r}")
        return value

    return parse


def parser():
    main = argparse.ArgumentParser(prog="python -m pixmural", description="Tile sheets and the palette as PNG files.")
    commands = main.add_subparsers(dest="command", required=True)

    tiles = commands.add_parser("sheet", help="draw every tile of a two-plane tile file in a grid")
    source = tiles.add_mutually_exclusive_group(required=True)
    source.add_argument("file", nargs="?", help="tile file: 16 bytes a tile, low plane then high plane")
    source.add_argument("--demo", action="store_true", help="draw the demo tile bank that ships with pixmural")
    tiles.add_argument("-o", "--output", required=True, help="PNG file to write")
    tiles.add_argument("--columns", type=at_least(1), default=16, help="tiles per row (default 16)")
    tiles.add_argument("--scale", type=at_least(1), default=2, help="integer scale (default 2)")
    tiles.add_argument("--colors", type=color_set, default=color_set(DEFAULT_COLORS),
                       help=f"palette indices of colour indices 1, 2, 3 (default {DEFAULT_COLORS})")
    tiles.add_argument("--background", type=palette_index, default=palette_index(DEFAULT_BACKGROUND),
                       help=f"palette index behind colour index 0 (default {DEFAULT_BACKGROUND})")
    tiles.add_argument("--grid", type=palette_index, nargs="?", const=palette_index(DEFAULT_GRID),
                       help=f"1-pixel lines between tiles, in this palette index (default {DEFAULT_GRID})")
    tiles.add_argument("--first", type=at_least(0), default=0, help="first tile to draw (default 0)")
    tiles.add_argument("--count", type=at_least(1), help="number of tiles to draw (default: to the end)")

    swatches = commands.add_parser("palette", help="draw the 64 master-palette colours, 16 to a row")
    swatches.add_argument("-o", "--output", required=True, help="PNG file to write")
    swatches.add_argument("--swatch", type=at_least(1), default=16, help="swatch size in pixels (default 16)")
    return main


def read_tiles(path):
    try:
        with open(path, "rb") as file:
            rom = file.read()
    except OSError as error:
        raise Failure(f"cannot read {path}: {error.strerror}") from None
    if not rom:
        raise Failure(f"{path} is empty")
    whole = len(rom) - len(rom) % sheet.TILE_BYTES
    if whole == 0:
        raise Failure(f"{path} holds {len(rom)} bytes, less than one 16-byte tile")
    if whole != len(rom):
        print(f"pixmural: warning: {path} holds {len(rom)} bytes, not a multiple of 16: "
              f"the last {len(rom) - whole} bytes (a partial tile) are ignored", file=sys.stderr)
    return rom[:whole]


def write_png(pixels, path):
    try:
        from PIL import Image
    except ImportError:
        raise Failure(NEEDS_PILLOW) from None
    rows, columns = pixels.shape
    # 0xAARRGGBB pixels in little-endian memory are the bytes B, G, R, A.
    image = Image.frombuffer("RGBA", (columns, rows), pixels.tobytes(), "raw", "BGRA", 0, 1)
    try:
        image.save(path, format="PNG")
    except OSError as error:
        raise Failure(f"cannot write {path}: {error.strerror or error}") from None


def draw_sheet(arguments):
    rom = demo_bank() if arguments.demo else read_tiles(arguments.file)
    total = len(rom) // sheet.TILE_BYTES
    if arguments.first >= total:
        raise Failure(f"--first {arguments.first} is past the last tile ({total} tiles, 0 to {total - 1})")
    count = total - arguments.first if arguments.count is None else arguments.count
    if arguments.first + count > total:
        raise Failure(f"--first {arguments.first} --count {count} reaches past the last tile ({total} tiles)")
    return sheet.sheet(rom, arguments.colors, arguments.background, first=arguments.first, count=count,
                       columns=arguments.columns, scale=arguments.scale, grid=arguments.grid)


def main(argv=None):
    arguments = parser().parse_args(argv)
    try:
        pixels = draw_sheet(arguments) if arguments.command == "sheet" else sheet.palette(arguments.swatch)
        write_png(pixels, arguments.output)
    except Failure as failure:
        print(f"pixmural: error: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

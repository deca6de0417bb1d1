"""The pixmural command (`pixmural`, or `python -m pixmural`): pictures of tile files.

Bad arguments end in argparse's usage line and one error line (exit status 2); inputs that
cannot be read, pictures over the size limit and outputs that cannot be written end in one
line `pixmural: error: ...` (exit status 1). No input ends in a traceback.
"""

import argparse
import sys
from collections.abc import Callable, Sequence

import numpy as np
import numpy.typing as npt

import pixmural
from pixmural import demo, pictures, screen, sheet, sources
from pixmural.demo import demo_bank

DEFAULT_COLORS = "0x16,0x27,0x30"
DEFAULT_BACKGROUND = "0x0F"
DEFAULT_GRID = "0x00"
# The largest picture drawn: 64 Mi pixels, 256 MiB of ARGB pixels while it is drawn.
MAX_PIXELS = 1 << 26

SHEET_EXAMPLES = """examples:
  pixmural sheet tiles.chr -o tiles.png --scale 3 --grid
  pixmural sheet - -o - --first 256 --count 64 --transparent < bank.bin > part.png"""
MAP_EXAMPLES = """examples:
  pixmural map bank.chr --map level1.map --sets level1.sets --colors "0x16,0x27,0x30;0x01,0x21,0x31" -o level1.png
  pixmural map --demo -o demo-screen.png --scale 3"""
PALETTE_EXAMPLES = """examples:
  pixmural palette -o palette.png
  pixmural palette -o palette.webp --swatch 32"""


class Failure(Exception):
    """An error reported as one line and exit status 1."""


class UsageError(Exception):
    """Arguments that do not go together: argparse's usage line and one error line, exit 2."""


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


def color_sets(text: str) -> bytes:
    """Colour sets separated by ';', each three palette indices separated by commas."""
    return b"".join(color_set(part) for part in text.split(";"))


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


def add_background(command: argparse.ArgumentParser) -> None:
    behind = command.add_mutually_exclusive_group()
    behind.add_argument("--background", type=palette_index, default=palette_index(DEFAULT_BACKGROUND),
                        help=f"palette index shown for colour index 0 (default {DEFAULT_BACKGROUND})")
    behind.add_argument("--transparent", action="store_true", help="draw colour index 0 fully transparent")


def add_scale(command: argparse.ArgumentParser) -> None:
    command.add_argument("--scale", type=at_least(1), default=2, help="integer scale (default 2)")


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
    add_scale(tiles)
    tiles.add_argument("--colors", type=color_set, default=color_set(DEFAULT_COLORS),
                       help=f"palette indices of colour indices 1, 2, 3 (default {DEFAULT_COLORS})")
    add_background(tiles)
    tiles.add_argument("--grid", type=palette_index, nargs="?", const=palette_index(DEFAULT_GRID),
                       help=f"1-pixel lines between tiles, in this palette index (default {DEFAULT_GRID})")
    tiles.add_argument("--first", type=at_least(0), default=0, help="first tile to draw (default 0)")
    tiles.add_argument("--count", type=at_least(1), help="number of tiles to draw (default: to the end)")
    tiles.set_defaults(draw=draw_sheet, parser=tiles)

    tile_map = commands.add_parser(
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
    tile_map.add_argument("--map-columns", type=at_least(1), default=32, help="cells a row (default 32)")
    tile_map.add_argument("--sets", metavar="SETSFILE", help="colour set of each cell (default: set 0)")
    tile_map.add_argument("--flips", metavar="FLIPSFILE", help="flip bits of each cell (default: none)")
    tile_map.add_argument("--colors", type=color_sets, default=color_sets(DEFAULT_COLORS),
                          help=f"colour sets separated by ';', set 0 first (default {DEFAULT_COLORS})")
    add_background(tile_map)
    tile_map.add_argument("--base", type=at_least(0), default=0, help="byte offset in ROM of tile 0 (default 0)")
    add_scale(tile_map)
    tile_map.set_defaults(draw=draw_map_picture, parser=tile_map)

    swatches = commands.add_parser(
        "palette", help="draw the 64 master-palette colours, 16 to a row",
        usage="%(prog)s -o OUTPUT [--swatch N]", epilog=PALETTE_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Draws the 64 master-palette colours as square swatches in index order.",
    )
    add_output(swatches)
    swatches.add_argument("--swatch", type=at_least(1), default=16, help="swatch size in pixels (default 16)")
    swatches.set_defaults(draw=draw_palette, parser=swatches)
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


def read_whole(path: str, limit: int) -> sources.Part:
    try:
        return sources.read_part(path, 0, None, limit)
    except sources.SourceError as error:
        raise Failure(str(error)) from None


def read_cells_file(path: str, cells: int) -> npt.NDArray[np.uint8]:
    """One byte a cell of a sets or flips file."""
    try:
        part = sources.read_part(path, 0, cells, cells)
    except sources.SourceError as error:
        raise Failure(str(error)) from None
    if len(part.data) < cells:
        raise Failure(f"{sources.describe(path)} holds {len(part.data)} bytes, but the map has {cells} cells")
    return np.frombuffer(part.data, np.uint8)


def first_place(mask: npt.NDArray[np.bool_]) -> str:
    row, column = (int(v) for v in np.argwhere(mask)[0])
    return f"row {row}, column {column}"


def draw_map_picture(arguments: argparse.Namespace) -> sheet.Pixels:
    narrowing = "draw a smaller map or use a smaller --scale"
    scale = arguments.scale
    background = None if arguments.transparent else arguments.background
    if arguments.demo:
        for option, value in (("--map", arguments.map_file), ("--sets", arguments.sets), ("--flips", arguments.flips)):
            if value is not None:
                raise UsageError(f"{option} is not used with --demo")
        numbers, set_bytes, flip_bytes, sprite_rows = demo.demo_screen()
        shape = (demo.SCREEN_ROWS, demo.SCREEN_COLUMNS)
        check_size(screen.screen_shape(*shape, scale), narrowing)

        def as_grid(data: bytes) -> npt.NDArray[np.uint8]:
            return np.frombuffer(data, np.uint8).reshape(shape)

        return screen.screen(demo_bank(), as_grid(numbers), demo.SCREEN_COLORS, background, sets=as_grid(set_bytes),
                             flips=as_grid(flip_bytes), sprites=np.array(sprite_rows, np.int16), scale=scale)
    if arguments.map_file is None:
        raise UsageError("the following arguments are required: --map (or --demo)")
    columns = arguments.map_columns
    max_cells = MAX_PIXELS // (sheet.TILE_SIZE * scale) ** 2
    if max_cells == 0:
        check_size(screen.screen_shape(1, 1, scale), narrowing)
    map_name = sources.describe(arguments.map_file)
    part = read_whole(arguments.map_file, max_cells)
    if part.more:
        if part.size is not None:
            check_size(screen.screen_shape(-(-part.size // columns), columns, scale), narrowing)
        raise Failure(f"{map_name} holds more than {max_cells} cells, too many for one picture of at most "
                      f"{MAX_PIXELS} pixels; {narrowing}")
    rows, rest = divmod(len(part.data), columns)
    if rows == 0:
        raise Failure(f"{map_name} holds {len(part.data)} bytes, less than one row of {columns} cells (--map-columns)")
    if rest:
        print(f"pixmural: warning: {map_name} holds {len(part.data)} bytes, not a multiple of {columns} "
              f"(--map-columns): the last {rest} bytes (a partial row) are ignored", file=sys.stderr)
    check_size(screen.screen_shape(rows, columns, scale), narrowing)
    shape = (rows, columns)
    tiles = np.frombuffer(part.data[: rows * columns], np.uint8).reshape(shape)
    sets = None if arguments.sets is None else read_cells_file(arguments.sets, rows * columns).reshape(shape)
    flips = None if arguments.flips is None else read_cells_file(arguments.flips, rows * columns).reshape(shape)
    rom_name = sources.describe(arguments.rom)
    try:
        bank = sources.read_part(arguments.rom, arguments.base, 256 * sheet.TILE_BYTES, 256 * sheet.TILE_BYTES)
    except sources.SourceError as error:
        raise Failure(str(error)) from None
    in_rom = len(bank.data) // sheet.TILE_BYTES
    if (tiles >= in_rom).any():
        used = int(tiles[tiles >= in_rom][0])
        raise Failure(f"{map_name} uses tile {used} at {first_place(tiles >= in_rom)}, but {rom_name} holds "
                      f"{in_rom} tiles from byte {arguments.base} (--base)")
    set_count = len(arguments.colors) // 3
    if sets is not None and (sets >= set_count).any():
        used = int(sets[sets >= set_count][0])
        raise Failure(f"{sources.describe(arguments.sets)} uses colour set {used} at {first_place(sets >= set_count)}, "
                      f"but --colors gives {set_count}")
    if flips is not None and (flips > 3).any():
        value = int(flips[flips > 3][0])
        raise Failure(f"{sources.describe(arguments.flips)} holds {value} at {first_place(flips > 3)}: only bit 0 "
                      "(mirror left-right) and bit 1 (mirror top-bottom) may be set")
    return screen.screen(bank.data, tiles, arguments.colors, background, sets=sets, flips=flips, scale=scale)


def draw_palette(arguments: argparse.Namespace) -> sheet.Pixels:
    check_size(sheet.palette_shape(arguments.swatch), "use a smaller --swatch")
    return sheet.palette(arguments.swatch)


def main(argv: Sequence[str] | None = None, prog: str = "pixmural") -> int:
    """Runs the command line `argv` (default: sys.argv[1:]); returns the exit status."""
    arguments = build_parser(prog).parse_args(argv)
    try:
        pixels: np.ndarray = arguments.draw(arguments)
        pictures.write(pixels, arguments.output)
    except UsageError as error:
        arguments.parser.error(str(error))
    except (Failure, pictures.PictureError) as failure:
        print(f"pixmural: error: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("pixmural: interrupted", file=sys.stderr)
        return 130
    return 0

"""`pixmural sheet`: the tiles of a two-plane tile file in a grid, drawn by `pixmural.sheet`."""

import argparse

from pixmural import inputs, pictures, sheet
from pixmural.cli import errors, options
from pixmural.demo import demo_bank
from pixmural.constants import (COLORS_PER_SET, DEFAULT_COLORS, DEFAULT_GRID, DEFAULT_SHEET_COLUMNS, MAX_PIXELS,
                                TILE_BYTES)

EXAMPLES = """examples:
  pixmural sheet tiles.chr -o tiles.png --scale 3 --grid
  pixmural sheet - -o - --first 256 --count 64 --transparent < bank.bin > part.png
  pixmural sheet sprites.chr --palette title32.pal --set 4 --rgb-palette theirs.pal -o sprites.gif"""


def add_parser(subparsers: options.Subparsers) -> None:
    command = options.add_command(
        subparsers, "sheet", help="draw the tiles of a two-plane tile file in a grid",
        usage="%(prog)s (FILE | --demo) -o OUTPUT [options]", epilog=EXAMPLES,
        description="Draws every 16-byte tile of FILE (low plane, then high plane), 16 to a row.")
    source = command.add_mutually_exclusive_group(required=True)
    source.add_argument("file", nargs="?", help="tile file, or - for standard input")
    source.add_argument("--demo", action="store_true", help="draw the demo tile bank that ships with pixmural")
    options.add_output(command)
    command.add_argument("--columns", type=options.at_least(1), default=DEFAULT_SHEET_COLUMNS,
                         help=f"tiles per row (default {DEFAULT_SHEET_COLUMNS})")
    options.add_scale(command)
    set_colors = command.add_mutually_exclusive_group()
    set_colors.add_argument("--colors", type=options.warn_of_decimals("--colors", options.color_set),
                            help=f"palette indices of colour indices 1, 2, 3 (default {DEFAULT_COLORS})")
    set_colors.add_argument("--palette", metavar="PALFILE",
                            help="draw in colour set --set of a palette file (4 bytes a set: the background, then "
                            "three colours), its background unless --background is given")
    command.add_argument("--set", type=options.at_least(0), help="the colour set of --palette (default 0)")
    options.add_rgb_palette(command)
    options.add_background(command)
    command.add_argument("--grid", type=options.warn_of_decimals("--grid", options.palette_index), nargs="?",
                         const=options.palette_index(DEFAULT_GRID),
                         help=f"1-pixel lines between tiles, in this palette index (default {DEFAULT_GRID})")
    command.add_argument("--first", type=options.at_least(0), default=0, help="first tile to draw (default 0)")
    command.add_argument("--count", type=options.at_least(1), help="number of tiles to draw (default: to the end)")
    command.set_defaults(run=run, parser=command)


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


def run(arguments: argparse.Namespace) -> None:
    grid = arguments.grid is not None

    def check_count(count: int) -> None:
        errors.check_size(sheet.sheet_shape(count, arguments.columns, arguments.scale, grid),
                          "draw fewer tiles (--first, --count), use fewer --columns or a smaller --scale",
                          arguments.output)

    if arguments.count is not None:
        check_count(arguments.count)
    max_tiles = max_sheet_tiles(arguments.columns, arguments.scale, grid)
    if max_tiles == 0:
        check_count(1)
    if arguments.demo:
        bank = demo_bank()
        total = len(bank) // TILE_BYTES
        if arguments.first >= total:
            raise errors.Failure(f"--first {arguments.first} is past the last tile ({total} tiles, 0 to {total - 1})")
        count = total - arguments.first if arguments.count is None else arguments.count
        if arguments.first + count > total:
            raise errors.Failure(f"--first {arguments.first} --count {count} reaches past the last tile ({total} tiles)")
        rom = bank[arguments.first * TILE_BYTES : (arguments.first + count) * TILE_BYTES]
    else:
        rom = inputs.read_tiles(arguments.file, arguments.first, arguments.count, max_tiles, check_count)
    count = len(rom) // TILE_BYTES
    check_count(count)
    colors, background = colors_of(arguments)
    used = colors + bytes([] if background is None else [background]) + bytes([] if not grid else [arguments.grid])

    def draw(proxy: options.Proxies) -> sheet.Pixels:
        return sheet.sheet(rom, colors.translate(proxy), None if background is None else proxy[background],
                           count=count, columns=arguments.columns, scale=arguments.scale,
                           grid=None if arguments.grid is None else proxy[arguments.grid])

    pictures.write(options.drawn_in(options.rgb_palette_of(arguments), used, draw), arguments.output)


def colors_of(arguments: argparse.Namespace) -> tuple[bytes, int | None]:
    """The colour set and background: --colors (or the default), or set --set of --palette."""
    if arguments.palette is None:
        if arguments.set is not None:
            raise errors.UsageError("--set chooses a colour set of --palette: give --palette PALFILE too")
        colors = options.color_set(DEFAULT_COLORS) if arguments.colors is None else arguments.colors
        return colors, options.background_of(arguments)
    sets, background = inputs.load_palette(arguments.palette)
    chosen = 0 if arguments.set is None else arguments.set
    if chosen >= len(sets) // COLORS_PER_SET:
        raise errors.Failure(f"--set {chosen}: {inputs.input_name(arguments.palette)} holds colour sets 0 to "
                             f"{len(sets) // COLORS_PER_SET - 1}")
    return sets[COLORS_PER_SET * chosen : COLORS_PER_SET * (chosen + 1)], options.background_of(arguments, background)

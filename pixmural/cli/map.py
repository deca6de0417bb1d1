"""`pixmural map`: a tile map with its colour sets and flips, drawn by `pixmural.tilemap`, from
the map-side files that tile tools write or from the demo screen."""

import argparse
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from pixmural import demo, files, inputs, pictures, tilemap
from pixmural.cli import errors, options
from pixmural.constants import (COLORS_PER_SET, DEFAULT_COLORS, DEFAULT_MAP_COLUMNS, MAP_FILE_TILES, MAX_FLIPS,
                                MAX_MAP_TILES, MAX_PIXELS, TILE_BYTES, TILE_SIZE)
from pixmural.demo import demo_bank
from pixmural.sheet import Pixels
from pixmural.tilepx import get_color

EXAMPLES = """files that other tile tools write:
  pixmural map bank.chr --map level1.map --areas level1.areas --palette level1.pal -o level1.png
  pixmural map bank.chr --screen title.screen --palette title32.pal --sprites title.oam --tall -o title.png
  pixmural map bank.chr --sprites frame.oam --sprite-colors "0x16,0x27,0x30" --rgb-palette theirs.pal -o frame.png
  pixmural map world.chr --map world.map --map-columns 512 --areas world.areas --wrap --window 4000,100,256,240 -o view.png
  pixmural map bank.chr --screen title.screen --palette title.pal -o title.png
  pixmural map big.chr --map big.map --cell-bytes 2 --map-columns 64 -o big.png

examples:
  pixmural map bank.chr --map level1.map --sets level1.sets --colors "0x16,0x27,0x30;0x01,0x21,0x31" -o level1.png
  pixmural map --demo -o demo-screen.png --scale 3"""


def add_parser(subparsers: options.Subparsers) -> None:
    command = options.add_command(
        subparsers, "map", help="draw a tile map: one tile number a cell, with colour sets and flips",
        usage="%(prog)s (ROM (--map MAPFILE | --screen SCREENFILE | --sprites RECORDS) | --demo) -o OUTPUT [options]",
        epilog=EXAMPLES,
        description="Draws MAPFILE, one byte a cell (a tile of ROM, row-major), --map-columns cells a row. "
        "SETSFILE and FLIPSFILE hold one byte a cell too: the colour set of the cell (0 first in --colors) and "
        "its flips (bit 0 mirrors left-right, bit 1 top-bottom). RECORDS holds 4 bytes a sprite: the row above "
        "its top, its tile, its attributes (bits 0-1 the colour set, bit 5 behind the map, bit 6 mirror left-right, "
        "bit 7 top-bottom) and its column, the first record on top; a last byte 0xFF after whole records is an "
        "end mark. " + options.MAP_FORMATS)
    source = command.add_mutually_exclusive_group(required=True)
    source.add_argument("rom", nargs="?", help="tile file (16 bytes a tile), or - for standard input")
    source.add_argument("--demo", action="store_true", help="draw the demo screen made of the demo tile bank")
    command.add_argument("--map", dest="map_file", metavar="MAPFILE", help="tile numbers, one byte a cell (see --cell-bytes)")
    command.add_argument("--screen", metavar="SCREENFILE",
                         help="a 32 x 30 map of one-byte cells followed by its 64-byte areas file, instead of --map")
    options.add_cell_bytes(command)
    options.add_output(command)
    command.add_argument("--map-columns", type=options.at_least(1), default=DEFAULT_MAP_COLUMNS,
                         help=f"cells a row (default {DEFAULT_MAP_COLUMNS})")
    cell_sets = command.add_mutually_exclusive_group()
    cell_sets.add_argument("--sets", metavar="SETSFILE", help="colour set of each cell (default: set 0)")
    cell_sets.add_argument("--areas", metavar="AREASFILE", help="colour sets of 2 x 2-cell areas, 2 bits an area")
    command.add_argument("--flips", metavar="FLIPSFILE", help="flip bits of each cell (default: none)")
    set_colors = command.add_mutually_exclusive_group()
    set_colors.add_argument("--colors", type=options.warn_of_decimals("--colors", options.color_sets),
                            default=options.color_sets(DEFAULT_COLORS),
                            help=f"colour sets separated by ';', set 0 first (default {DEFAULT_COLORS})")
    set_colors.add_argument("--palette", metavar="PALFILE",
                            help="colour sets from a palette file, 4 bytes a set: the background, then three colours; "
                            "its first byte is the background unless --background is given")
    options.add_background(command)
    options.add_rgb_palette(command)
    command.add_argument("--sprites", metavar="RECORDS", help="sprite records to draw over the map (4 bytes a sprite)")
    command.add_argument("--tall", action="store_true",
                         help="sprites of two tiles, 8 x 16: tile byte t draws tiles (t & 0xFE) + 256 (t & 1) and the next")
    command.add_argument("--sprite-colors", type=options.warn_of_decimals("--sprite-colors", options.color_sets),
                         help="the sprites' colour sets separated by ';' (default: groups 4 to 7 of a 32-byte --palette)")
    command.add_argument("--window", type=window, metavar="X,Y,WIDTH,HEIGHT",
                         help="draw that part of the map only, in map pixels; the map may be larger than a picture")
    command.add_argument("--wrap", action="store_true",
                         help="with --window: the map repeats without end, so every pixel of the window shows it")
    command.add_argument("--size", type=size, help=f"WIDTHxHEIGHT of the picture of sprites without a map (default "
                         f"{SPRITE_PICTURE[1]}x{SPRITE_PICTURE[0]})")
    command.add_argument("--base", type=options.at_least(0), default=0, help="byte offset in ROM of tile 0 (default 0)")
    options.add_scale(command)
    command.set_defaults(run=run, parser=command)


SPRITE_PICTURE = (240, 256)  # (rows, columns) of the picture of sprites without a map


def size(text: str) -> tuple[int, int]:
    """WIDTHxHEIGHT as (rows, columns), both at least 1."""
    parts = text.lower().split("x")
    if len(parts) != 2:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, such as 256x240: {text!r}")
    width, height = (options.at_least(1)(part) for part in parts)
    return height, width


# The most cells of a map drawn through --window: its picture is the window's, not the map's.
WINDOW_MAP_CELLS = 1 << 24


def window(text: str) -> tuple[int, int, int, int]:
    """X,Y,WIDTH,HEIGHT: any X and Y, WIDTH and HEIGHT at least 1."""
    parts = text.split(",")
    if len(parts) != 4:
        raise argparse.ArgumentTypeError(f"expected X,Y,WIDTH,HEIGHT in pixels, such as 0,0,256,240: {text!r}")
    x, y = (options.number(part) for part in parts[:2])
    width, height = (options.at_least(1)(part) for part in parts[2:])
    return x, y, width, height


def run(arguments: argparse.Namespace) -> None:
    pictures.write(draw(arguments), arguments.output)


def first_place(mask: npt.NDArray[np.bool_]) -> str:
    row, column = (int(v) for v in np.argwhere(mask)[0])
    return f"row {row}, column {column}"


def draw_demo_screen(arguments: argparse.Namespace, narrowing: str) -> Pixels:
    for option, value in (("--map", arguments.map_file), ("--sets", arguments.sets), ("--flips", arguments.flips)):
        if value is not None:
            raise errors.UsageError(f"{option} is not used with --demo")
    numbers, set_bytes, flip_bytes, sprite_rows = demo.demo_screen()
    shape = (demo.SCREEN_ROWS, demo.SCREEN_COLUMNS)
    errors.check_size(tilemap.map_picture_shape(*shape, arguments.scale), narrowing, arguments.output)

    def as_grid(data: bytes) -> npt.NDArray[np.uint8]:
        return np.frombuffer(data, np.uint8).reshape(shape)

    background = options.background_of(arguments)

    def draw_in(proxy: options.Proxies) -> Pixels:
        return tilemap.draw_map_picture(demo_bank(), as_grid(numbers), demo.SCREEN_COLORS.translate(proxy),
                                        None if background is None else proxy[background], sets=as_grid(set_bytes),
                                        flips=as_grid(flip_bytes), sprites=np.array(sprite_rows, np.int16),
                                        scale=arguments.scale)

    used = demo.SCREEN_COLORS + bytes([] if background is None else [background])
    return options.drawn_in(options.rgb_palette_of(arguments), used, draw_in)


def draw(arguments: argparse.Namespace) -> Pixels:
    narrowing = "draw a smaller map or use a smaller --scale"
    scale = arguments.scale
    if arguments.demo:
        for option, value in (("--sprites", arguments.sprites), ("--size", arguments.size)):
            if value is not None:
                raise errors.UsageError(f"{option} is not used with --demo")
        return draw_demo_screen(arguments, narrowing)
    errors.check_screen(arguments)
    has_map = arguments.map_file is not None or arguments.screen is not None
    if not has_map and arguments.sprites is None:
        raise errors.UsageError("the following arguments are required: --map (or --demo), or --screen in place of "
                                "--map, or --sprites")
    if has_map and arguments.size is not None:
        raise errors.UsageError("--size is the size of a picture of sprites alone: not used with --map or --screen")
    if arguments.wrap and arguments.window is None:
        raise errors.UsageError("--wrap repeats the map in a --window: give --window X,Y,WIDTH,HEIGHT too")
    if not has_map and arguments.window is not None:
        raise errors.UsageError("--window is a part of a map: give --map or --screen too")
    if arguments.sprites is None:
        for option, value in (("--tall", arguments.tall or None), ("--sprite-colors", arguments.sprite_colors)):
            if value is not None:
                raise errors.UsageError(f"{option} is not used without --sprites")
    columns = arguments.map_columns
    max_cells = MAX_PIXELS // (TILE_SIZE * scale) ** 2
    if max_cells == 0:
        errors.check_size(tilemap.map_picture_shape(1, 1, scale), narrowing, arguments.output)

    def check_rows(rows: int) -> None:
        if arguments.window is None:
            errors.check_size(tilemap.map_picture_shape(rows, columns, scale), narrowing, arguments.output)

    if arguments.window is not None:
        _, _, width, height = arguments.window
        errors.check_size((height * scale, width * scale), "draw a smaller --window or use a smaller --scale",
                          arguments.output)
        max_cells = WINDOW_MAP_CELLS

    colors, colors_name, background = arguments.colors, "--colors", options.background_of(arguments)
    if arguments.palette is not None:
        colors, palette_background = inputs.load_palette(arguments.palette)
        colors_name = inputs.input_name(arguments.palette)
        background = options.background_of(arguments, palette_background)
    rom_name = inputs.input_name(arguments.rom)
    max_tiles = MAP_FILE_TILES if arguments.cell_bytes == 1 and arguments.sprites is None else MAX_MAP_TILES
    if not has_map:
        rows, width = arguments.size or SPRITE_PICTURE
        errors.check_size((rows * scale, width * scale), "draw a smaller --size or use a smaller --scale",
                          arguments.output)
        bank = inputs.read_part(arguments.rom, arguments.base, max_tiles * TILE_BYTES, max_tiles * TILE_BYTES)
        alone = load_sprites(arguments, colors, len(bank.data) // TILE_BYTES, rom_name)

        def draw_alone(proxy: options.Proxies) -> Pixels:
            behind = 0 if background is None else get_color(proxy[background])
            return tilemap.sprites_over(np.full((rows * scale, width * scale), behind, np.uint32), None, bank.data,
                                        alone.table, alone.colors.translate(proxy), tall=arguments.tall, scale=scale)

        return options.drawn_in(options.rgb_palette_of(arguments), alone.used(background), draw_alone)

    sets: npt.NDArray[np.uint8] | None
    tiles: files.TileMap
    if arguments.screen is not None:
        map_name = sets_name = inputs.input_name(arguments.screen)
        check_rows(files.SCREEN_ROWS)
        tiles, sets = inputs.load_screen(arguments.screen)
    else:
        map_name = inputs.input_name(arguments.map_file)
        too_many = (f"too many for a map drawn through --window (at most {WINDOW_MAP_CELLS} cells)"
                    if arguments.window is not None else None)
        tiles = inputs.load_map(arguments.map_file, columns, arguments.cell_bytes, max_cells, check_rows,
                                *([] if too_many is None else [too_many]))
    rows = tiles.shape[0]
    shape = (rows, columns)

    def cells_of(path: str | None) -> npt.NDArray[np.uint8] | None:
        if path is None:
            return None
        return np.frombuffer(inputs.read_cells_file(path, rows * columns), np.uint8).reshape(shape)

    if arguments.areas is not None:
        sets_name = inputs.input_name(arguments.areas)
        sets = inputs.load_areas(arguments.areas, rows, columns)
    elif arguments.screen is None:
        sets_name = inputs.input_name(arguments.sets) if arguments.sets is not None else ""
        sets = cells_of(arguments.sets)
    flips = cells_of(arguments.flips)
    bank = inputs.read_part(arguments.rom, arguments.base, max_tiles * TILE_BYTES, max_tiles * TILE_BYTES)
    in_rom = len(bank.data) // TILE_BYTES
    if (tiles >= in_rom).any():
        used = int(tiles[tiles >= in_rom][0])
        raise errors.Failure(f"{map_name} uses tile {used} at {first_place(tiles >= in_rom)}, but {rom_name} holds "
                      f"{in_rom} tiles from byte {arguments.base} (--base)")
    set_count = len(colors) // COLORS_PER_SET
    if sets is not None and (sets >= set_count).any():
        used = int(sets[sets >= set_count][0])
        raise errors.Failure(f"{sets_name} uses colour set {used} at {first_place(sets >= set_count)}, "
                      f"but {colors_name} gives {set_count}")
    if flips is not None and (flips > MAX_FLIPS).any():
        value = int(flips[flips > MAX_FLIPS][0])
        raise errors.Failure(f"{inputs.input_name(arguments.flips)} holds {value} at {first_place(flips > MAX_FLIPS)}: only "
                      "bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set")
    sprites = None if arguments.sprites is None else load_sprites(arguments, colors, in_rom, rom_name)
    used = colors + bytes([] if background is None else [background]) + (b"" if sprites is None else sprites.colors)

    def draw_in(proxy: options.Proxies) -> Pixels:
        shape = (tilemap.map_picture_shape(tiles.shape[0], tiles.shape[1], scale) if arguments.window is None
                 else (arguments.window[3] * scale, arguments.window[2] * scale))
        coverage = np.zeros(shape, np.uint8) if sprites is not None and sprites.behind else None
        canvas = tilemap.draw_map_picture(bank.data, tiles, colors.translate(proxy),
                                          None if background is None else proxy[background], sets=sets, flips=flips,
                                          scale=scale, window=arguments.window, wrap=arguments.wrap, coverage=coverage)
        if sprites is None:
            return canvas
        return tilemap.sprites_over(canvas, coverage, bank.data, sprites.table, sprites.colors.translate(proxy),
                                    tall=arguments.tall, scale=scale)

    return options.drawn_in(options.rgb_palette_of(arguments), used, draw_in)


@dataclass
class Sprites:
    """The sprites of a record file: their table (flip bit 2 behind the map) and colour sets."""

    table: npt.NDArray[np.int32]
    colors: bytes

    @property
    def behind(self) -> bool:
        return bool((self.table[:, 4] & files.FLIP_BEHIND).any())

    def used(self, background: int | None) -> bytes:
        return self.colors + bytes([] if background is None else [background])


def load_sprites(arguments: argparse.Namespace, map_colors: bytes, in_rom: int, rom_name: str) -> Sprites:
    """The sprites of --sprites, checked against the bank's `in_rom` tiles and their colour sets
    (--sprite-colors, else groups 4 to 7 of --palette)."""
    name = inputs.input_name(arguments.sprites)
    table = inputs.load_sprite_records(arguments.sprites, tall=arguments.tall)
    if arguments.sprite_colors is not None:
        colors = arguments.sprite_colors
    elif arguments.palette is not None and len(map_colors) >= COLORS_PER_SET * files.SPRITE_GROUPS.stop:
        colors = map_colors[COLORS_PER_SET * files.SPRITE_GROUPS.start : COLORS_PER_SET * files.SPRITE_GROUPS.stop]
    else:
        groups = len(map_colors) // COLORS_PER_SET
        palette = "" if arguments.palette is None else \
            f" ({inputs.input_name(arguments.palette)} holds {groups} group{'s' if groups != 1 else ''})"
        raise errors.Failure(f"the sprites of {name} need colour sets: give --sprite-colors or a 32-byte --palette "
                             f"(four map groups, then four sprite groups){palette}")
    height = 2 if arguments.tall else 1
    outside = table[:, 2] + height > in_rom
    if outside.any():
        n = int(np.argmax(outside))
        tiles_used = f"tiles {table[n, 2]} and {table[n, 2] + 1}" if arguments.tall else f"tile {table[n, 2]}"
        raise errors.Failure(f"{name} record {n} uses {tiles_used}, but {rom_name} holds {in_rom} tiles from byte "
                             f"{arguments.base} (--base)")
    set_count = len(colors) // COLORS_PER_SET
    unset = table[:, 3] >= set_count
    if unset.any():
        n = int(np.argmax(unset))
        raise errors.Failure(f"{name} record {n} uses colour set {table[n, 3]}, but the sprites have {set_count}")
    return Sprites(table, colors)

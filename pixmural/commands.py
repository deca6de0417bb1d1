"""The bodies of the tool's commands: each takes the parsed arguments, checks that the picture
fits the limits before anything is drawn, reads its inputs and returns the picture's pixels."""

import argparse

import numpy as np
import numpy.typing as npt

from pixmural import demo, formats, mapfiles, pictures, sheet, sources, tilemap
from pixmural.constants import (COLORS_PER_SET, DEFAULT_BACKGROUND, MAP_FILE_TILES, MAX_FLIPS, MAX_MAP_TILES, MAX_PIXELS,
                                TILE_BYTES, TILE_SIZE)
from pixmural.demo import demo_bank


class Failure(Exception):
    """An error reported as one line and exit status 1."""


class UsageError(Exception):
    """Arguments that do not go together: argparse's usage line and one error line, exit 2."""


def check_size(shape: tuple[int, int], narrowing: str, output: str) -> None:
    """Refuses a picture of `shape` (rows, columns) with more than MAX_PIXELS pixels or a side
    longer than the format of `output` holds; `narrowing` says which options make it smaller."""
    rows, columns = shape
    if rows * columns > MAX_PIXELS:
        raise Failure(f"the picture would be {columns} x {rows} pixels, more than the limit of {MAX_PIXELS} "
                      f"pixels; {narrowing}")
    picture_format = pictures.format_of(output)
    if max(rows, columns) > picture_format.max_side:
        raise Failure(f"the picture would be {columns} x {rows} pixels, more than {picture_format.pillow} allows "
                      f"({picture_format.max_side} pixels a side); {narrowing}")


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


def background_of(arguments: argparse.Namespace, given: int | None = None) -> int | None:
    """The palette index shown by colour index 0: --background, else `given` (a palette
    file's), else the default; None with --transparent."""
    if arguments.transparent:
        return None
    if arguments.background is not None:
        return int(arguments.background)
    return int(DEFAULT_BACKGROUND, 0) if given is None else given


def draw_sheet(arguments: argparse.Namespace) -> sheet.Pixels:
    grid = arguments.grid is not None

    def check_count(count: int) -> None:
        check_size(sheet.sheet_shape(count, arguments.columns, arguments.scale, grid),
                   "draw fewer tiles (--first, --count), use fewer --columns or a smaller --scale", arguments.output)

    if arguments.count is not None:
        check_count(arguments.count)
    max_tiles = max_sheet_tiles(arguments.columns, arguments.scale, grid)
    if max_tiles == 0:
        check_count(1)
    if arguments.demo:
        bank = demo_bank()
        total = len(bank) // TILE_BYTES
        if arguments.first >= total:
            raise Failure(f"--first {arguments.first} is past the last tile ({total} tiles, 0 to {total - 1})")
        count = total - arguments.first if arguments.count is None else arguments.count
        if arguments.first + count > total:
            raise Failure(f"--first {arguments.first} --count {count} reaches past the last tile ({total} tiles)")
        rom = bank[arguments.first * TILE_BYTES : (arguments.first + count) * TILE_BYTES]
    else:
        rom = sources.read_tiles(arguments.file, arguments.first, arguments.count, max_tiles, check_count)
    count = len(rom) // TILE_BYTES
    check_count(count)
    return sheet.sheet(rom, arguments.colors, background_of(arguments), count=count, columns=arguments.columns,
                       scale=arguments.scale, grid=arguments.grid)


def first_place(mask: npt.NDArray[np.bool_]) -> str:
    row, column = (int(v) for v in np.argwhere(mask)[0])
    return f"row {row}, column {column}"


def draw_demo_screen(arguments: argparse.Namespace, narrowing: str) -> sheet.Pixels:
    for option, value in (("--map", arguments.map_file), ("--sets", arguments.sets), ("--flips", arguments.flips)):
        if value is not None:
            raise UsageError(f"{option} is not used with --demo")
    numbers, set_bytes, flip_bytes, sprite_rows = demo.demo_screen()
    shape = (demo.SCREEN_ROWS, demo.SCREEN_COLUMNS)
    check_size(tilemap.map_picture_shape(*shape, arguments.scale), narrowing, arguments.output)

    def as_grid(data: bytes) -> npt.NDArray[np.uint8]:
        return np.frombuffer(data, np.uint8).reshape(shape)

    return tilemap.draw_map_picture(demo_bank(), as_grid(numbers), demo.SCREEN_COLORS, background_of(arguments),
                                    sets=as_grid(set_bytes), flips=as_grid(flip_bytes),
                                    sprites=np.array(sprite_rows, np.int16), scale=arguments.scale)


def draw_map(arguments: argparse.Namespace) -> sheet.Pixels:
    narrowing = "draw a smaller map or use a smaller --scale"
    scale = arguments.scale
    if arguments.demo:
        return draw_demo_screen(arguments, narrowing)
    for option, value in (("--map", arguments.map_file), ("--sets", arguments.sets), ("--areas", arguments.areas)):
        if arguments.screen is not None and value is not None:
            raise UsageError(f"{option} is not used with --screen (the screen file holds the map and its areas)")
    if arguments.screen is not None and (arguments.cell_bytes != 1 or arguments.map_columns != formats.SCREEN_COLUMNS):
        raise UsageError(f"a screen file is {formats.SCREEN_COLUMNS} cells a row of one byte: "
                         "--map-columns and --cell-bytes are not used with --screen")
    if arguments.map_file is None and arguments.screen is None:
        raise UsageError("the following arguments are required: --map (or --demo), or --screen in place of --map")
    columns = arguments.map_columns
    max_cells = MAX_PIXELS // (TILE_SIZE * scale) ** 2
    if max_cells == 0:
        check_size(tilemap.map_picture_shape(1, 1, scale), narrowing, arguments.output)

    def check_rows(rows: int) -> None:
        check_size(tilemap.map_picture_shape(rows, columns, scale), narrowing, arguments.output)

    sets: npt.NDArray[np.uint8] | None
    tiles: tilemap.TileArray
    if arguments.screen is not None:
        map_name = sets_name = sources.describe(arguments.screen)
        check_rows(formats.SCREEN_ROWS)
        tiles, sets = mapfiles.read_screen(arguments.screen)
    else:
        map_name = sources.describe(arguments.map_file)
        tiles = mapfiles.read_map(arguments.map_file, columns, arguments.cell_bytes, max_cells, check_rows)
    rows = tiles.shape[0]
    shape = (rows, columns)

    def cells_of(path: str | None) -> npt.NDArray[np.uint8] | None:
        if path is None:
            return None
        return np.frombuffer(sources.read_cells_file(path, rows * columns), np.uint8).reshape(shape)

    if arguments.areas is not None:
        sets_name = sources.describe(arguments.areas)
        sets = mapfiles.read_areas(arguments.areas, rows, columns)
    elif arguments.screen is None:
        sets_name = sources.describe(arguments.sets) if arguments.sets is not None else ""
        sets = cells_of(arguments.sets)
    flips = cells_of(arguments.flips)
    colors, colors_name, background = arguments.colors, "--colors", background_of(arguments)
    if arguments.palette is not None:
        colors, palette_background = mapfiles.read_palette(arguments.palette)
        colors_name = sources.describe(arguments.palette)
        background = background_of(arguments, palette_background)
    rom_name = sources.describe(arguments.rom)
    max_tiles = MAP_FILE_TILES if arguments.cell_bytes == 1 else MAX_MAP_TILES
    bank = sources.read_part(arguments.rom, arguments.base, max_tiles * TILE_BYTES, max_tiles * TILE_BYTES)
    in_rom = len(bank.data) // TILE_BYTES
    if (tiles >= in_rom).any():
        used = int(tiles[tiles >= in_rom][0])
        raise Failure(f"{map_name} uses tile {used} at {first_place(tiles >= in_rom)}, but {rom_name} holds "
                      f"{in_rom} tiles from byte {arguments.base} (--base)")
    set_count = len(colors) // COLORS_PER_SET
    if sets is not None and (sets >= set_count).any():
        used = int(sets[sets >= set_count][0])
        raise Failure(f"{sets_name} uses colour set {used} at {first_place(sets >= set_count)}, "
                      f"but {colors_name} gives {set_count}")
    if flips is not None and (flips > MAX_FLIPS).any():
        value = int(flips[flips > MAX_FLIPS][0])
        raise Failure(f"{sources.describe(arguments.flips)} holds {value} at {first_place(flips > MAX_FLIPS)}: only "
                      "bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set")
    return tilemap.draw_map_picture(bank.data, tiles, colors, background, sets=sets, flips=flips, scale=scale)


def draw_palette(arguments: argparse.Namespace) -> sheet.Pixels:
    check_size(sheet.palette_shape(arguments.swatch), "use a smaller --swatch", arguments.output)
    return sheet.palette(arguments.swatch)

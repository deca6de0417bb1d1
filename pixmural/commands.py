"""The bodies of the tool's commands: each takes the parsed arguments, checks that the picture
fits the limits before anything is drawn, reads its inputs and returns the picture's pixels."""

import argparse

import numpy as np
import numpy.typing as npt

from pixmural import demo, pictures, report, sheet, sources, tilemap
from pixmural.constants import COLORS_PER_SET, MAP_FILE_TILES, MAX_FLIPS, MAX_PIXELS, TILE_BYTES, TILE_SIZE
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


def background_of(arguments: argparse.Namespace) -> int | None:
    return None if arguments.transparent else int(arguments.background)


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
    if arguments.map_file is None:
        raise UsageError("the following arguments are required: --map (or --demo)")
    columns = arguments.map_columns
    max_cells = MAX_PIXELS // (TILE_SIZE * scale) ** 2
    if max_cells == 0:
        check_size(tilemap.map_picture_shape(1, 1, scale), narrowing, arguments.output)
    map_name = sources.describe(arguments.map_file)
    part = sources.read_whole(arguments.map_file, max_cells)
    if part.more:
        if part.size is not None:
            check_size(tilemap.map_picture_shape(-(-part.size // columns), columns, scale), narrowing, arguments.output)
        raise Failure(f"{map_name} holds more than {max_cells} cells, too many for one picture of at most "
                      f"{MAX_PIXELS} pixels; {narrowing}")
    rows, rest = divmod(len(part.data), columns)
    if rows == 0:
        raise Failure(f"{map_name} holds {len(part.data)} bytes, less than one row of {columns} cells (--map-columns)")
    if rest:
        report.warn(f"{map_name} holds {len(part.data)} bytes, not a multiple of {columns} "
                     f"(--map-columns): the last {rest} bytes (a partial row) are ignored")
    check_size(tilemap.map_picture_shape(rows, columns, scale), narrowing, arguments.output)
    shape = (rows, columns)

    def cells_of(path: str | None) -> npt.NDArray[np.uint8] | None:
        if path is None:
            return None
        return np.frombuffer(sources.read_cells_file(path, rows * columns), np.uint8).reshape(shape)

    tiles = np.frombuffer(part.data[: rows * columns], np.uint8).reshape(shape)
    sets, flips = cells_of(arguments.sets), cells_of(arguments.flips)
    rom_name = sources.describe(arguments.rom)
    bank = sources.read_part(arguments.rom, arguments.base, MAP_FILE_TILES * TILE_BYTES, MAP_FILE_TILES * TILE_BYTES)
    in_rom = len(bank.data) // TILE_BYTES
    if (tiles >= in_rom).any():
        used = int(tiles[tiles >= in_rom][0])
        raise Failure(f"{map_name} uses tile {used} at {first_place(tiles >= in_rom)}, but {rom_name} holds "
                      f"{in_rom} tiles from byte {arguments.base} (--base)")
    set_count = len(arguments.colors) // COLORS_PER_SET
    if sets is not None and (sets >= set_count).any():
        used = int(sets[sets >= set_count][0])
        raise Failure(f"{sources.describe(arguments.sets)} uses colour set {used} at {first_place(sets >= set_count)}, "
                      f"but --colors gives {set_count}")
    if flips is not None and (flips > MAX_FLIPS).any():
        value = int(flips[flips > MAX_FLIPS][0])
        raise Failure(f"{sources.describe(arguments.flips)} holds {value} at {first_place(flips > MAX_FLIPS)}: only "
                      "bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set")
    return tilemap.draw_map_picture(bank.data, tiles, arguments.colors, background_of(arguments), sets=sets,
                                    flips=flips, scale=scale)


def draw_palette(arguments: argparse.Namespace) -> sheet.Pixels:
    check_size(sheet.palette_shape(arguments.swatch), "use a smaller --swatch", arguments.output)
    return sheet.palette(arguments.swatch)

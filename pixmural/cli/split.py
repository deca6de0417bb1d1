"""`pixmural import`: a picture made of 8 x 8 cells turned into a tile bank, a map and the files
that go with it (colour sets or areas, flips, a palette file, a screen file), split by
`tiles.split`, or read from the picture's own colour indices with --indexed.

Every output is made before any is written, then all are written whole or none of them
(`pixmural.outputs.write_files`), and the report line printed once the last is in place.
"""

import argparse
import os
import shlex
import warnings
from dataclasses import dataclass
from pathlib import PurePath
from typing import Any

import numpy as np
import numpy.typing as npt

from pixmural import files, inputs, outputs, pictures, report, tiles
from pixmural.cli import errors, options
from pixmural.cli.errors import Failure, UsageError
from pixmural.constants import COLORS_PER_SET, DEFAULT_BACKGROUND, DEFAULT_COLORS, MAX_MAP_TILES
from pixmural.tilepx import get_color

INDEXED_MODES = {"P", "PA"}
# The colours an indexed picture's colour indices 0 to 3 are split in: any four distinct ones.
INDEX_PALETTE = (0x0F, 0x16, 0x27, 0x30)
INDEX_COLORS = np.array([get_color(index) for index in INDEX_PALETTE], np.uint32)
MAP_CELL_LIMIT = {1: 256, 2: MAX_MAP_TILES}
EXAMPLES = """more examples:
  pixmural import title.png -o title.chr --screen title.screen --palette title.pal
  pixmural import level1.png -o level1.chr --map level1.map --areas level1.areas --palette level1.pal --max-sets 4
  pixmural import drawn.png -o drawn.chr --map drawn.map --sets drawn.sets --nearest
  pixmural import sheet.png -o sheet.chr --sheet --indexed
  pixmural import big.png -o big.chr --map big.map --cell-bytes 2
  pixmural import - -o - --map level1.map < level1.png > level1.chr

examples:
  pixmural import level1.png -o level1.chr --map level1.map --sets level1.sets --flips level1.flips
  pixmural import sheet.png -o sheet.chr --sheet --colors "0x16,0x27,0x30" --background 0x0F"""
DESCRIPTION = (
    "Splits PICTURE (PNG, BMP, GIF, TGA or WebP; sides multiples of 8) into 8 x 8 tiles and writes the tile bank "
    "(16 bytes a tile) to ROM, and the map and its files to those named; identical tiles are stored once. Every "
    "pixel must be a palette colour (of the master palette, or of --rgb-palette), or fully transparent (drawn as "
    "colour index 0); a colour that several palette indices give is written as 0x0F if it is one of them, else "
    "0x30, else the lowest. Files named .c or .h are written as C arrays, .s, .asm or .inc as assembler byte "
    "lines. The colour sets are found, "
    "as few as can be, with the colour order inside each chosen for the fewest tiles, unless --colors gives them. "
    "It prints the number of tiles and colour sets, the background and the command that draws the files back. "
    "--nearest moves each colour to the palette colour at the smallest squared RGB distance "
    "(dr² + dg² + db², the lower palette index on a tie) and refuses two colours that would become one. "
    "--indexed reads an indexed picture's own colour indices instead of its colours: colour index = index % 4, "
    "colour set = index // 4. " + options.MAP_FORMATS)


def add_parser(subparsers: options.Subparsers) -> None:
    command = options.add_command(
        subparsers, "import", help="split a picture into a tile bank, a map and its colour sets",
        usage="%(prog)s PICTURE -o ROM (--map MAPFILE | --screen SCREENFILE | --sheet) [options]",
        epilog=EXAMPLES, description=DESCRIPTION)
    command.add_argument("picture", metavar="PICTURE", help="picture to split, or - for standard input")
    command.add_argument("-o", "--output", metavar="ROM", required=True,
                         help="tile bank to write (16 bytes a tile), or - for standard output")
    command.add_argument("--map", dest="map_file", metavar="MAPFILE", help="map to write: the tile of each cell, row-major")
    command.add_argument("--screen", metavar="SCREENFILE",
                         help="screen file to write (a 256 x 240 picture): the 32 x 30 map, then its 64-byte areas file")
    cell_sets = command.add_mutually_exclusive_group()
    cell_sets.add_argument("--sets", metavar="SETSFILE", help="colour sets to write, one byte a cell")
    cell_sets.add_argument("--areas", metavar="AREASFILE",
                           help="areas file to write: one colour set (0 to 3) for each 2 x 2 cells")
    command.add_argument("--flips", metavar="FLIPSFILE",
                         help="flips to write, one byte a cell; stores tiles equal up to mirroring once")
    command.add_argument("--palette", metavar="PALFILE", help="palette file to write: the background and three colours a set")
    command.add_argument("--colors", type=options.warn_of_decimals("--colors", options.color_sets),
                         help="the colour sets to use, separated by ';' (default: found from the picture)")
    command.add_argument("--background", type=options.warn_of_decimals("--background", options.palette_index),
                         help="palette index of colour index 0 (default: found from the picture)")
    command.add_argument("--sheet", action="store_true", help="one tile a cell, in row-major order (a tile sheet)")
    command.add_argument("--indexed", action="store_true",
                         help="read the picture's own colour indices: colour index = index %% 4, colour set = index // 4")
    command.add_argument("--nearest", action="store_true",
                         help="use the nearest palette colour (squared RGB distance) for colours not in the palette")
    options.add_rgb_palette(command, "RGB palette file the picture's colours are matched against: 64 colours of 3 "
                            "bytes (red, green, blue), entry p the colour of palette index p (default: the master "
                            "palette); the files written hold the palette indices")
    command.add_argument("--max-tiles", type=options.at_least(1), help="refuse a picture that needs more tiles")
    command.add_argument("--max-sets", type=options.at_least(1), help="refuse a picture that needs more colour sets")
    options.add_cell_bytes(command)
    command.set_defaults(run=run, parser=command)


TileMap = npt.NDArray[np.uint8] | npt.NDArray[np.uint16]


@dataclass
class Result:
    """A picture split into tiles: what `tiles.split` returns, made by either path."""

    rom: bytes
    tiles: TileMap
    sets: npt.NDArray[np.uint8]
    flips: npt.NDArray[np.uint8]
    colors: bytes
    background: int


def place_text(place: tuple[int, int, int, int]) -> str:
    """A pixel rectangle (top, left, bottom, right) as the tool names places: x and y."""
    top, left, bottom, right = place
    if (bottom - top, right - left) == (1, 1):
        return f"x {left}, y {top}"
    return f"x {left} to {right - 1}, y {top} to {bottom - 1}"


def map_tile_limit(arguments: argparse.Namespace) -> int:
    """The most tiles the map's cells can number (a sheet has no map: any the core can)."""
    has_map = arguments.map_file is not None or arguments.screen is not None
    return MAP_CELL_LIMIT[1 if arguments.screen is not None else arguments.cell_bytes] if has_map else MAX_MAP_TILES


def split_picture(picture: npt.NDArray[np.uint32], arguments: argparse.Namespace, name: str,
                  **given: Any) -> tiles.Split:
    """tiles.split of `picture` with the options of the command line (and `given`, where they
    are not the picture's to find), its failures in the command line's words."""
    max_tiles = min(arguments.max_tiles or MAX_MAP_TILES, map_tile_limit(arguments))
    options: dict[str, Any] = {"colors": arguments.colors, "background": arguments.background,
                               "area": 2 if uses_areas(arguments) else 1, "palette": arguments.palette_pixels,
                               **given}
    try:
        return tiles.split(picture, mirror=arguments.flips is not None, sheet=arguments.sheet, max_tiles=max_tiles,
                           max_sets=arguments.max_sets, **options)
    except tiles.SplitError as error:
        if error.limited == "sets":
            raise Failure(f"{name} needs {error.needed} colour sets, more than --max-sets {error.limit}") from None
        if error.limited == "tiles":
            if arguments.max_tiles is not None and error.needed is not None and error.needed > arguments.max_tiles:
                raise Failure(f"{name} needs {error.needed} tiles, more than --max-tiles {arguments.max_tiles}") from None
            raise Failure(cell_limit_message(arguments, name, error.needed or 0)) from None
        place = "" if error.place is None else place_text(error.place)
        raise Failure(f"{name}: {error.template.format(place=place, colors='--colors')}") from None
    except ValueError as error:
        raise Failure(f"{name}: {error}") from None


def cell_limit_message(arguments: argparse.Namespace, name: str, needed: int) -> str:
    cell_bytes = 1 if arguments.screen is not None else arguments.cell_bytes
    hint = "a screen file has one-byte cells" if arguments.screen is not None else "use --cell-bytes 2"
    return (f"{name} needs {needed} tiles, more than map cells of {cell_bytes} byte{'s' if cell_bytes > 1 else ''} "
            f"can number ({MAP_CELL_LIMIT[cell_bytes]}); {hint}")


def split_colors(picture: npt.NDArray[np.uint32], arguments: argparse.Namespace, name: str) -> Result:
    found = split_picture(picture, arguments, name)
    return Result(found.rom, found.tiles, found.sets, found.flips, found.colors, found.background)


def uses_areas(arguments: argparse.Namespace) -> bool:
    return arguments.areas is not None or arguments.screen is not None


def split_indexed(image: Any, arguments: argparse.Namespace, name: str) -> Result:
    """The tiles of a picture's own colour indices: colour index = index % 4, colour set =
    index // 4 (pixels of colour index 0 belong to no set). The colour sets are --colors, else
    the picture's palette entries 4 s + 1 to 4 s + 3 where they are palette colours, else the
    default set; the background --background, else entry 0 where it is one, else the default."""
    if image.mode not in INDEXED_MODES:
        raise Failure(f"{name} has no palette (its pixels are {image.mode}, not indexed colours): "
                      "--indexed reads indexed pictures only")
    indices = np.asarray(image.getchannel(0) if image.mode == "PA" else image, np.uint8)
    rows, columns = indices.shape[0] // 8, indices.shape[1] // 8
    cells = indices.reshape(rows, 8, columns, 8).swapaxes(1, 2)  # [row, column, y, x]
    color = cells % 4
    cell_set = np.where(color != 0, (cells // 4).astype(np.int16), np.int16(-1))
    if uses_areas(arguments):
        blocks = np.full((-(-rows // 2) * 2, -(-columns // 2) * 2, 8, 8), -1, np.int16)
        blocks[:rows, :columns] = cell_set
        group = blocks.reshape(blocks.shape[0] // 2, 2, blocks.shape[1] // 2, 2, 64).swapaxes(1, 2).reshape(
            blocks.shape[0] // 2, blocks.shape[1] // 2, 256)
        what, size = "area", 2
    else:
        group = cell_set.reshape(rows, columns, 64)
        what, size = "cell", 1
    highest = group.max(axis=-1)
    lowest = np.where(group < 0, np.int16(np.iinfo(np.int16).max), group).min(axis=-1)
    mixed = (highest >= 0) & (lowest != highest)
    if mixed.any():
        r, c = (int(v) for v in np.argwhere(mixed)[0])
        top, left = r * size * 8, c * size * 8
        raise Failure(f"{name}: the {what} at x {left} to {left + size * 8 - 1}, y {top} to {top + size * 8 - 1} "
                      f"mixes colour sets {int(lowest[r, c])} and {int(highest[r, c])} (indices "
                      f"{4 * int(lowest[r, c])} to {4 * int(lowest[r, c]) + 3} and {4 * int(highest[r, c])} to "
                      f"{4 * int(highest[r, c]) + 3})")
    set_of_group = np.maximum(highest, 0).astype(np.uint8)
    sets = set_of_group.repeat(size, axis=0).repeat(size, axis=1)[:rows, :columns] if size == 2 else set_of_group
    sets = np.ascontiguousarray(sets)
    set_count = int(sets.max()) + 1
    colors = arguments.colors
    if colors is None:
        found = pictures.own_entries(image, [4 * s + k for s in range(set_count) for k in (1, 2, 3)],
                                     palette_of(arguments))
        if isinstance(found, str):
            colors = bytes(int(part, 0) for part in DEFAULT_COLORS.split(",")) * set_count
            report.warn(f"{name}: {found}: every colour set is {DEFAULT_COLORS} (--colors gives others)")
        else:
            colors = found
    elif len(colors) // COLORS_PER_SET < set_count:
        used = np.argwhere(sets >= len(colors) // COLORS_PER_SET)[0]
        raise Failure(f"{name} uses colour set {int(sets[used[0], used[1]])} (indices of {4 * int(sets[used[0], used[1]])} "
                      f"and up) at x {8 * int(used[1])}, y {8 * int(used[0])}, but --colors gives "
                      f"{len(colors) // COLORS_PER_SET}")
    background = arguments.background
    if background is None:
        behind = pictures.own_entries(image, [0], palette_of(arguments))
        background = int(DEFAULT_BACKGROUND, 0) if isinstance(behind, str) else behind[0]
    # The tiles and flips by the core's rule, as for any other picture: the colour indices drawn
    # in four distinct colours of one colour set, given, so each keeps its index.
    split = split_picture(np.ascontiguousarray(INDEX_COLORS[indices % 4]), arguments, name,
                          colors=bytes(INDEX_PALETTE[1:]), background=INDEX_PALETTE[0], area=1, palette=None)
    return Result(split.rom, split.tiles, sets, split.flips, colors, background)


def check_limits(result: Result, arguments: argparse.Namespace, name: str) -> None:
    """The checks of the files written that the split itself does not make."""
    set_count = len(result.colors) // COLORS_PER_SET
    if arguments.max_sets is not None and set_count > arguments.max_sets:  # the sets of an indexed picture
        raise Failure(f"{name} needs {set_count} colour sets, more than --max-sets {arguments.max_sets}")
    if uses_areas(arguments) and set_count > files.AREA_SETS:
        option = "--areas" if arguments.areas is not None else "--screen"
        raise Failure(f"{name} needs {set_count} colour sets, but an areas file ({option}) holds sets 0 to 3 only "
                      "(2 bits an area)")
    has_map = arguments.map_file is not None or arguments.screen is not None
    if has_map and set_count > 1 and arguments.sets is None and not uses_areas(arguments):
        raise Failure(f"{name} needs {set_count} colour sets, and the map alone does not keep which cell takes "
                      "which: give --sets SETSFILE or --areas AREASFILE too")


def output_files(arguments: argparse.Namespace) -> list[tuple[str, str]]:
    """(option, path) of each file the command line names for writing."""
    named = [("-o", arguments.output), ("--map", arguments.map_file), ("--screen", arguments.screen),
             ("--sets", arguments.sets), ("--areas", arguments.areas), ("--flips", arguments.flips),
             ("--palette", arguments.palette)]
    return [(option, path) for option, path in named if path is not None]


def file_bytes(result: Result, arguments: argparse.Namespace, option: str) -> bytes:
    """The bytes of the file that `option` writes."""
    match option:
        case "-o":
            return result.rom
        case "--map":
            return files.write_cells(result.tiles, arguments.cell_bytes)
        case "--screen":
            return files.write_screen(result.tiles, result.sets)
        case "--sets":
            return result.sets.tobytes()
        case "--areas":
            return files.write_areas(result.sets)
        case "--flips":
            return result.flips.tobytes()
        case _:
            return files.write_palette_file(result.colors, result.background)


def check_targets(arguments: argparse.Namespace) -> None:
    """Refuses outputs that would clobber the picture or each other, and standard output for
    anything but the bank."""
    seen: dict[str, str] = {}
    if arguments.picture != inputs.STANDARD_INPUT:
        seen[os.path.realpath(arguments.picture)] = "PICTURE"
    for option, path in output_files(arguments):
        if path == outputs.STANDARD_OUTPUT:
            if option != "-o":
                raise UsageError(f"{option} cannot be - : only the bank (-o) goes to standard output")
            continue
        target = os.path.realpath(path)
        if target in seen:
            raise UsageError(f"{option} {path} names the same file as {seen[target]}")
        seen[target] = option


def write_outputs(files: list[tuple[str, bytes]], line: str) -> None:
    """Writes every file (path, bytes) whole or none of them, then the report line: to standard
    output, or to standard error when the bank takes standard output."""
    bank = next((data for path, data in files if path == outputs.STANDARD_OUTPUT), None)
    named = [(path, data) for path, data in files if path != outputs.STANDARD_OUTPUT]
    # The bank goes out before the renames: a failure there leaves every file as it was.
    outputs.write_files(named, None if bank is None else lambda: write_standard_output(bank))
    if bank is None:
        write_standard_output((line + "\n").encode())
    else:
        report.say(line)


def write_standard_output(data: bytes) -> None:
    try:
        outputs.write_all(outputs.standard_output_fd(), data)
    except BrokenPipeError:
        raise
    except OSError as error:
        raise Failure(f"cannot write standard output: {error.strerror or error}") from None


def drawn_name(rom: str) -> str:
    """The picture the report line's command draws: beside the bank, never beside the picture
    read (which may be in someone else's folder)."""
    if rom == outputs.STANDARD_OUTPUT:
        return "drawn.png"
    path = PurePath(rom)
    return str(path.with_name(f"{path.stem}-drawn.png"))


def colors_text(colors: bytes) -> str:
    return ";".join(",".join(f"0x{value:02X}" for value in colors[start : start + COLORS_PER_SET])
                    for start in range(0, len(colors), COLORS_PER_SET))


def draw_back_command(result: Result, arguments: argparse.Namespace, prog: str) -> list[str]:
    """The command line that draws the imported files back into the picture."""
    rom = arguments.output
    rows, columns = result.tiles.shape
    out = ["-o", drawn_name(rom)]
    if arguments.rgb_palette is not None:
        out = ["--rgb-palette", arguments.rgb_palette, *out]
    if arguments.palette is not None:
        colors = ["--palette", arguments.palette]
    else:
        colors = ["--colors", colors_text(result.colors), "--background", f"0x{result.background:02X}"]
    if arguments.map_file is None and arguments.screen is None:
        first = colors_text(result.colors[:COLORS_PER_SET])
        return [*shlex.split(prog), "sheet", rom, "--columns", str(columns), "--scale", "1", "--colors", first,
                "--background", f"0x{result.background:02X}", *out]
    command = [*shlex.split(prog), "map", rom]
    if arguments.screen is not None:
        command += ["--screen", arguments.screen]
    else:
        command += ["--map", arguments.map_file, "--map-columns", str(columns)]
        if arguments.cell_bytes != 1:
            command += ["--cell-bytes", str(arguments.cell_bytes)]
        if arguments.sets is not None:
            command += ["--sets", arguments.sets]
        if arguments.areas is not None:
            command += ["--areas", arguments.areas]
    if arguments.flips is not None:
        command += ["--flips", arguments.flips]
    return [*command, *colors, "--scale", "1", *out]


def check_arguments(arguments: argparse.Namespace) -> None:
    check_targets(arguments)
    if arguments.indexed and arguments.nearest:
        raise UsageError("--nearest is not used with --indexed (the picture's indices are read, not its colours)")
    errors.check_screen(arguments)
    if arguments.map_file is None and arguments.screen is None and not arguments.sheet:
        raise UsageError("give --map MAPFILE or --screen SCREENFILE to keep where each tile goes "
                         "(or --sheet for a bank of one tile a cell)")


def run(arguments: argparse.Namespace) -> None:
    """The body of `pixmural import`: writes the files and prints the report line. Pillow's
    warnings about the files it reads are not shown: what matters of them is checked here."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import_checked(arguments)


def palette_of(arguments: argparse.Namespace) -> pictures.Palette:
    """The pixel values the picture is matched against: --rgb-palette's, else the master palette's."""
    return pictures.palette_colors() if arguments.palette_pixels is None else arguments.palette_pixels


def import_checked(arguments: argparse.Namespace) -> None:
    check_arguments(arguments)
    arguments.palette_pixels = options.rgb_palette_of(arguments)
    name = inputs.input_name(arguments.picture)
    image = pictures.open_picture(arguments.picture)
    if arguments.screen is not None and image.size != (8 * files.SCREEN_COLUMNS, 8 * files.SCREEN_ROWS):
        raise Failure(f"{name} is {image.size[0]} x {image.size[1]} pixels, but a screen file (--screen) holds "
                      f"{8 * files.SCREEN_COLUMNS} x {8 * files.SCREEN_ROWS}")
    if arguments.indexed:
        result = split_indexed(image, arguments, name)
    elif image.mode == "P":
        result = split_colors(pictures.picture_colors(image, name, arguments.nearest, palette_of(arguments)),
                              arguments, name)
    else:
        picture = pictures.argb_of(image, name)
        del image  # Pillow's copy of the pixels goes before they are matched and split
        pictures.match_colors(picture, name, arguments.nearest, palette_of(arguments))
        result = split_colors(picture, arguments, name)
    check_limits(result, arguments, name)
    prog = arguments.parser.prog.rsplit(" ", 1)[0]
    command = draw_back_command(result, arguments, prog)
    sets = len(result.colors) // COLORS_PER_SET
    note = ("" if arguments.map_file is not None or arguments.screen is not None or sets == 1
            else " (colour set 0 only; --map and --sets keep the others)")
    line = (f"{len(result.rom) // 16} tiles, {sets} colour set{'s' if sets != 1 else ''}, background "
            f"0x{result.background:02X}; drawn back by: {shlex.join(command)}{note}")
    write_outputs([(path, files.file_contents(path, file_bytes(result, arguments, option)))
                   for option, path in output_files(arguments)], line)

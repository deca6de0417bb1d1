"""The import command: a picture made of 8 x 8 cells turned into a tile bank, a map and the
files that go with it (colour sets or areas, flips, a palette file, a screen file), split by
`tiles.split`, or read from the picture's own colour indices with --indexed.

Colours are matched exactly to the master palette; with --nearest each picture colour is
moved to its nearest palette colour first, "nearest" meaning the smallest squared distance
(dr² + dg² + db²) between 8-bit RGB values, the lowest palette index winning a tie.

Every output is made before any is written, then all are written to temporary files beside
their targets and renamed together, so a failed run leaves every file as it was.
"""

import argparse
import contextlib
import io
import os
import re
import shlex
import warnings
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import PurePath
from typing import Any, BinaryIO

import numpy as np
import numpy.typing as npt

from pixmural import formats, pictures, report, sources, tiles
from pixmural.commands import Failure, UsageError
from pixmural.constants import COLORS_PER_SET, DEFAULT_BACKGROUND, DEFAULT_COLORS, MAX_MAP_TILES, MAX_PIXELS, PALETTE_SIZE
from pixmural.tilepx import get_color

# The largest picture file read (a picture of MAX_PIXELS pixels compresses to much less).
MAX_PICTURE_BYTES = 1 << 30
LOSSY_FORMATS = {"JPEG", "MPO"}
OPAQUE = 0xFF000000
INDEXED_MODES = {"P", "PA"}
MAP_CELL_LIMIT = {1: 256, 2: MAX_MAP_TILES}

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


def hex_color(value: int) -> str:
    return f"#{value & 0xFFFFFF:06X}"


def place(row: int, column: int) -> str:
    return f"x {column}, y {row}"


def pillow() -> Any:
    try:
        from PIL import Image
    except ImportError:
        raise Failure(pictures.NEEDS_PILLOW.replace("writing pictures", "reading pictures")) from None
    return Image


def open_picture(path: str) -> Any:
    """The Pillow image of the picture file `path` ("-": standard input), loaded."""
    Image = pillow()
    name = sources.describe(path)
    part = sources.read_whole(path, MAX_PICTURE_BYTES)
    if part.more:
        raise Failure(f"{name} holds more than {MAX_PICTURE_BYTES} bytes, too large for a picture of at most "
                      f"{MAX_PIXELS} pixels")
    if not part.data:
        raise Failure(f"{name} is empty")
    # The size is checked against MAX_PIXELS below, before the pixels are read; Pillow's own
    # check (a warning from about 89 million pixels, an error from twice that) is left out.
    Image.MAX_IMAGE_PIXELS = None
    try:
        image = Image.open(io.BytesIO(part.data))
    except (OSError, SyntaxError, ValueError):
        raise Failure(f"cannot read {name}: not a picture (PNG, BMP, GIF, TGA or WebP)") from None
    if image.format in LOSSY_FORMATS:
        raise Failure(f"cannot read {name}: {image.format} is lossy, its colours are not exact; "
                      "use a lossless format (PNG, BMP, GIF, TGA or WebP)")
    width, height = image.size
    if width * height > MAX_PIXELS:
        raise Failure(f"{name} is {width} x {height} pixels, more than the limit of {MAX_PIXELS} pixels")
    if width % 8 or height % 8 or width == 0 or height == 0:
        raise Failure(f"{name} is {width} x {height} pixels: both sides must be positive multiples of 8 "
                      "(whole 8 x 8 cells)")
    try:
        image.load()
    except (OSError, SyntaxError, ValueError) as error:
        raise Failure(f"cannot read {name}: {error}") from None
    return image


def argb_of(image: Any, name: str, where: Callable[[int], str] | None = None,
            only: npt.NDArray[np.bool_] | None = None) -> npt.NDArray[np.uint32]:
    """The picture as opaque ARGB pixels, 0 where fully transparent; partly transparent pixels
    are refused (only those of a one-row picture marked in `only`, where given, their place
    told by `where` from their column)."""
    rgba = np.ascontiguousarray(np.asarray(image.convert("RGBA"), np.uint8))
    # Bytes R, G, B, A read as one little-endian word, then R and B swapped: 0xAARRGGBB.
    word = rgba.view("<u4")[..., 0].astype(np.uint32, copy=False)
    argb = (word & np.uint32(0xFF00FF00)) | ((word & np.uint32(0xFF)) << np.uint32(16)) | (
        (word >> np.uint32(16)) & np.uint32(0xFF))
    alpha = argb >> np.uint32(24)
    transparent = alpha == 0
    partial = ~transparent & (alpha != 0xFF)
    if only is not None:
        partial[0] &= only
    if partial.any():
        row, column = (int(v) for v in np.argwhere(partial)[0])
        at = place(row, column) if where is None else where(column)
        raise Failure(f"{name}: the pixel at {at} is partly transparent (alpha {int(alpha[row, column])}): "
                      "pixels must be opaque or fully transparent")
    argb[transparent] = 0
    return np.asarray(argb[0] if only is not None else argb, np.uint32)


def palette_colors() -> npt.NDArray[np.uint32]:
    return np.array([get_color(index) for index in range(PALETTE_SIZE)], np.uint32)


def channels(values: npt.NDArray[np.uint32]) -> npt.NDArray[np.int64]:
    """RGB of ARGB values, as rows of three integers."""
    values = values.astype(np.int64)
    return np.stack([(values >> 16) & 0xFF, (values >> 8) & 0xFF, values & 0xFF], axis=-1)


def nearest_indices(values: npt.NDArray[np.uint32]) -> npt.NDArray[np.intp]:
    """The palette index nearest to each colour (squared RGB distance, lowest index on a tie)."""
    distances = ((channels(values)[:, None, :] - channels(palette_colors())[None, :, :]) ** 2).sum(axis=-1)
    return np.asarray(np.argmin(distances, axis=1), np.intp)


def first_pixel(mask: npt.NDArray[np.bool_]) -> str:
    row, column = divmod(int(np.argmax(mask.ravel())), mask.shape[1])
    return place(row, column)


def refuse_strangers(values: npt.NDArray[np.uint32], where: Callable[[int], str], name: str) -> None:
    """Refuses the first of the colours `values` (0 aside) that is no palette colour, with a
    pixel that has it (`where`) and the nearest palette colour as a hint."""
    strangers = values[(values != 0) & ~np.isin(values, palette_colors())]
    if len(strangers) == 0:
        return
    value = int(strangers[0])
    nearest = int(nearest_indices(np.array([value], np.uint32))[0])
    raise Failure(f"{name}: the colour {hex_color(value)} at {where(value)} is not a palette colour "
                  f"(the nearest is 0x{nearest:02X}, {hex_color(get_color(nearest))}; --nearest uses the nearest)")


def nearest_colors(values: npt.NDArray[np.uint32], where: Callable[[int], str], name: str) -> dict[int, int]:
    """The nearest palette colour of each of the distinct colours `values` (0, transparent,
    stays 0); refused where two of them would become one."""
    opaque = values[values != 0]
    # More colours than distinct palette colours always collide within the first distinct + 1.
    considered = opaque[: len(np.unique(palette_colors())) + 1]
    moved = {0: 0}
    seen: dict[int, int] = {}
    for value, index in zip(considered.tolist(), nearest_indices(considered).tolist(), strict=True):
        color = get_color(index)
        if color in seen:
            other = seen[color]
            raise Failure(f"{name}: the colours {hex_color(other)} (at {where(other)}) and {hex_color(value)} "
                          f"(at {where(value)}) would both become palette colour 0x{index:02X} ({hex_color(color)}) "
                          "with --nearest; make them one colour first")
        seen[color] = value
        moved[value] = color
    return moved


def palette_strip(image: Any) -> Any:
    """A 256 x 1 picture of the palette entries of the indexed picture `image`, in order."""
    strip = pillow().new("P", (256, 1))
    strip.putdata(range(256))
    strip.putpalette(image.getpalette() or [])
    if "transparency" in image.info:
        strip.info["transparency"] = image.info["transparency"]
    return strip


def own_entries(image: Any, entries: list[int]) -> bytes | str:
    """The palette indices of the colours of an indexed picture's palette entries `entries`,
    or why they cannot be had."""
    rgba = np.asarray(palette_strip(image).convert("RGBA"), np.uint32)[0]
    table = OPAQUE | rgba[:, 0] << 16 | rgba[:, 1] << 8 | rgba[:, 2]
    index_of = {get_color(index): index for index in reversed(range(PALETTE_SIZE))}
    for entry in entries:
        if int(table[entry]) not in index_of:
            return f"its palette entry {entry} ({hex_color(int(table[entry]))}) is not a palette colour"
    return bytes(index_of[int(table[entry])] for entry in entries)


def picture_colors(image: Any, name: str, nearest: bool) -> npt.NDArray[np.uint32]:
    """The picture as ARGB pixels of palette colours (0: transparent): matched exactly, or
    moved to the nearest palette colours. An indexed picture is matched through its palette."""
    if image.mode == "P":
        indices = np.asarray(image, np.uint8)
        used = np.bincount(indices.ravel(), minlength=256) > 0
        table = argb_of(palette_strip(image), name, where=lambda column: first_pixel(indices == column), only=used)

        def where(value: int) -> str:
            return first_pixel(np.isin(indices, np.flatnonzero(table == value)))

        if nearest:
            moved = nearest_colors(np.unique(table[used]), where, name)
            table = np.array([moved.get(value, 0) for value in table.tolist()], np.uint32)
        else:
            strangers = used & (table != 0) & ~np.isin(table, palette_colors())
            if strangers.any():  # the one of the first pixel that has one
                first = indices.ravel()[np.argmax(strangers[indices].ravel())]
                refuse_strangers(table[first : first + 1], where, name)
        return np.asarray(table[indices], np.uint32)
    picture = argb_of(image, name)

    def where_in_picture(value: int) -> str:
        return first_pixel(picture == value)

    if nearest:
        colors, inverse = np.unique(picture, return_inverse=True)
        moved = nearest_colors(colors, where_in_picture, name)
        return np.array([moved[value] for value in colors.tolist()], np.uint32)[inverse.reshape(picture.shape)]
    strangers = (picture != 0) & ~np.isin(picture, palette_colors())
    if strangers.any():
        first = int(np.argmax(strangers.ravel()))
        refuse_strangers(picture.ravel()[first : first + 1], where_in_picture, name)
    return picture


PLACE_RANGE = re.compile(r"picture\[(\d+):(\d+), (\d+):(\d+)\]")
PLACE_PIXEL = re.compile(r"picture\[(\d+), (\d+)\]")


def for_the_command_line(message: str) -> str:
    """A message of tiles.split in the words of the command line: places as x and y, and the
    option that gave the colour sets."""
    message = PLACE_RANGE.sub(lambda m: f"x {m[3]} to {int(m[4]) - 1}, y {m[1]} to {int(m[2]) - 1}", message)
    message = PLACE_PIXEL.sub(lambda m: f"x {m[2]}, y {m[1]}", message)
    return message.replace("colour set of colors", "colour set of --colors")


def split_colors(picture: npt.NDArray[np.uint32], arguments: argparse.Namespace, name: str) -> Result:
    try:
        found = tiles.split(picture, colors=arguments.colors, background=arguments.background,
                            mirror=arguments.flips is not None, area=2 if uses_areas(arguments) else 1,
                            sheet=arguments.sheet)
    except ValueError as error:
        raise Failure(f"{name}: {for_the_command_line(str(error))}") from None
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
        found = own_entries(image, [4 * s + k for s in range(set_count) for k in (1, 2, 3)])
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
        behind = own_entries(image, [0])
        background = int(DEFAULT_BACKGROUND, 0) if isinstance(behind, str) else behind[0]
    rom, tile_map, flips = unique_tiles(color.reshape(rows * columns, 8, 8), arguments.sheet,
                                        arguments.flips is not None)
    return Result(rom, tile_map.reshape(rows, columns), sets, flips.reshape(rows, columns), colors, background)


def number_array(numbers: npt.NDArray[np.integer[Any]], count: int) -> TileMap:
    """Tile numbers below `count` as uint8 where they fit, else uint16, as tiles.split gives them."""
    if count > 256:
        return numbers.astype(np.uint16)
    return numbers.astype(np.uint8)


def unique_tiles(cells: npt.NDArray[np.uint8], sheet: bool, mirror: bool) -> tuple[bytes, TileMap, npt.NDArray[np.uint8]]:
    """(bank, tile of each cell, flips of each cell) of cells of colour indices: one tile a cell
    with `sheet`, else each distinct tile once (up to mirroring with `mirror`), in the order of
    first use."""
    count = len(cells)
    flips = np.zeros(count, np.uint8)
    if sheet:
        numbers = number_array(np.arange(count), count)
        return tiles.encode(cells), numbers, flips
    variants = [cells, cells[:, :, ::-1], cells[:, ::-1, :], cells[:, ::-1, ::-1]] if mirror else [cells]
    keys = [np.frombuffer(tiles.encode(np.ascontiguousarray(v)), ">u8").reshape(count, 2) for v in variants]
    best = keys[0].copy()
    for flip, key in enumerate(keys[1:], start=1):
        smaller = (key[:, 0] < best[:, 0]) | ((key[:, 0] == best[:, 0]) & (key[:, 1] < best[:, 1]))
        best[smaller] = key[smaller]
        flips[smaller] = flip
    distinct, first, inverse = np.unique(best, axis=0, return_index=True, return_inverse=True)
    order = np.argsort(first)
    rank = np.empty(len(order), np.intp)
    rank[order] = np.arange(len(order))
    tile_map = number_array(rank[inverse.ravel()], len(order))
    return bytes(distinct[order].astype(">u8").tobytes()), tile_map, flips


def check_limits(result: Result, arguments: argparse.Namespace, name: str) -> None:
    tile_count = len(result.rom) // 16
    set_count = len(result.colors) // COLORS_PER_SET
    if arguments.max_tiles is not None and tile_count > arguments.max_tiles:
        raise Failure(f"{name} needs {tile_count} tiles, more than --max-tiles {arguments.max_tiles}")
    if arguments.max_sets is not None and set_count > arguments.max_sets:
        raise Failure(f"{name} needs {set_count} colour sets, more than --max-sets {arguments.max_sets}")
    if uses_areas(arguments) and set_count > formats.AREA_SETS:
        option = "--areas" if arguments.areas is not None else "--screen"
        raise Failure(f"{name} needs {set_count} colour sets, but an areas file ({option}) holds sets 0 to 3 only "
                      "(2 bits an area)")
    has_map = arguments.map_file is not None or arguments.screen is not None
    cell_bytes = 1 if arguments.screen is not None else arguments.cell_bytes
    if has_map and tile_count > MAP_CELL_LIMIT[cell_bytes]:
        hint = "a screen file has one-byte cells" if arguments.screen is not None else "use --cell-bytes 2"
        raise Failure(f"{name} needs {tile_count} tiles, more than map cells of {cell_bytes} byte"
                      f"{'s' if cell_bytes > 1 else ''} can number ({MAP_CELL_LIMIT[cell_bytes]}); {hint}")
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
            return formats.bytes_of_cells(result.tiles, arguments.cell_bytes)
        case "--screen":
            return formats.bytes_of_cells(result.tiles, 1) + formats.areas_of_sets(result.sets)
        case "--sets":
            return result.sets.tobytes()
        case "--areas":
            return formats.areas_of_sets(result.sets)
        case "--flips":
            return result.flips.tobytes()
        case _:
            return formats.palette_bytes(result.colors, result.background)


def check_targets(arguments: argparse.Namespace) -> None:
    """Refuses outputs that would clobber the picture or each other, and standard output for
    anything but the bank."""
    seen: dict[str, str] = {}
    if arguments.picture != sources.STANDARD_INPUT:
        seen[os.path.realpath(arguments.picture)] = "PICTURE"
    for option, path in output_files(arguments):
        if path == pictures.STANDARD_OUTPUT:
            if option != "-o":
                raise UsageError(f"{option} cannot be - : only the bank (-o) goes to standard output")
            continue
        target = os.path.realpath(path)
        if target in seen:
            raise UsageError(f"{option} {path} names the same file as {seen[target]}")
        seen[target] = option


@contextlib.contextmanager
def written(path: str) -> Iterator[BinaryIO]:
    """pictures.replacing(path), its failures reported as failing to write `path`."""
    try:
        with pictures.replacing(path) as file:
            yield file
    except BrokenPipeError:
        raise
    except OSError as error:
        raise Failure(f"cannot write {path}: {error.strerror or error}") from None


def write_outputs(files: list[tuple[str, bytes]], line: str) -> None:
    """Writes every file (path, bytes) whole or none of them: each to a temporary file, all
    renamed once every one is written. The report line goes to standard output, or to
    standard error when the bank takes standard output."""
    bank = next((data for path, data in files if path == pictures.STANDARD_OUTPUT), None)
    with contextlib.ExitStack() as stack:
        for path, data in files:
            if path != pictures.STANDARD_OUTPUT:
                file = stack.enter_context(written(path))
                file.write(data)
                file.flush()  # a device written in place (/dev/full) fails here, before any rename
        try:
            pictures.write_all(pictures.standard_output_fd(), (line + "\n").encode() if bank is None else bank)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise Failure(f"cannot write standard output: {error.strerror or error}") from None
    if bank is not None:
        report.say(line)


def drawn_name(picture: str) -> str:
    if picture == sources.STANDARD_INPUT:
        return "drawn.png"
    path = PurePath(picture)
    return str(path.with_name(f"{path.stem}-drawn.png"))


def colors_text(colors: bytes) -> str:
    return ";".join(",".join(f"0x{value:02X}" for value in colors[start : start + COLORS_PER_SET])
                    for start in range(0, len(colors), COLORS_PER_SET))


def draw_back_command(result: Result, arguments: argparse.Namespace, prog: str) -> list[str]:
    """The command line that draws the imported files back into the picture."""
    rom = arguments.output
    rows, columns = result.tiles.shape
    out = ["-o", drawn_name(arguments.picture)]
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
    if arguments.screen is not None:
        for option, value in (("--map", arguments.map_file), ("--sets", arguments.sets), ("--areas", arguments.areas)):
            if value is not None:
                raise UsageError(f"{option} is not used with --screen (the screen file holds the map and its areas)")
        if arguments.cell_bytes != 1:
            raise UsageError("--cell-bytes 2 is not used with --screen (a screen file has one-byte cells)")
    if arguments.map_file is None and arguments.screen is None and not arguments.sheet:
        raise UsageError("give --map MAPFILE or --screen SCREENFILE to keep where each tile goes "
                         "(or --sheet for a bank of one tile a cell)")


def import_picture(arguments: argparse.Namespace) -> None:
    """The body of `pixmural import`: writes the files and prints the report line. Pillow's
    warnings about the files it reads are not shown: what matters of them is checked here."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import_checked(arguments)


def import_checked(arguments: argparse.Namespace) -> None:
    check_arguments(arguments)
    name = sources.describe(arguments.picture)
    image = open_picture(arguments.picture)
    if arguments.screen is not None and image.size != (8 * formats.SCREEN_COLUMNS, 8 * formats.SCREEN_ROWS):
        raise Failure(f"{name} is {image.size[0]} x {image.size[1]} pixels, but a screen file (--screen) holds "
                      f"{8 * formats.SCREEN_COLUMNS} x {8 * formats.SCREEN_ROWS}")
    if arguments.indexed:
        result = split_indexed(image, arguments, name)
    else:
        result = split_colors(picture_colors(image, name, arguments.nearest), arguments, name)
    check_limits(result, arguments, name)
    prog = arguments.parser.prog.rsplit(" ", 1)[0]
    command = draw_back_command(result, arguments, prog)
    sets = len(result.colors) // COLORS_PER_SET
    note = ("" if arguments.map_file is not None or arguments.screen is not None or sets == 1
            else " (colour set 0 only; --map and --sets keep the others)")
    line = (f"{len(result.rom) // 16} tiles, {sets} colour set{'s' if sets != 1 else ''}, background "
            f"0x{result.background:02X}; drawn back by: {shlex.join(command)}{note}")
    write_outputs([(path, file_bytes(result, arguments, option)) for option, path in output_files(arguments)], line)

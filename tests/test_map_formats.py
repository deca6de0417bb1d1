"""The file formats other tile tools write, as `map` reads them: palette files, areas files,
two-byte map cells and screen files; their conversions, their size checks and their errors."""

import re

import numpy as np
import pytest

import tile_loops
from pixmural import files as formats  # "files" names the test files here
from pixmural.tilepx import get_color
from test_cli import read_png, run


def screen_sets_of_byte_9():
    """Byte 9 of a screen's areas file covers the 4 x 4 cells at row 4, column 4."""
    sets = np.zeros((30, 32), np.uint8)
    sets[4:8, 4:8] = [[0, 0, 1, 1], [0, 0, 1, 1], [2, 2, 3, 3], [2, 2, 3, 3]]
    return sets


@pytest.mark.parametrize(
    "rows, columns, data, sets, written",
    [
        (1, 1, [0b11_10_01_10], [[2]], [0b10]),
        (2, 2, [0b00_00_00_11], [[3, 3], [3, 3]], [0b11]),
        # The last row of cells reads the second byte; areas past the map are 0 when written.
        (5, 3, [0b11_10_01_00, 0b11_11_00_10], [[0, 0, 1], [0, 0, 1], [2, 2, 3], [2, 2, 3], [2, 2, 0]],
         [0b11_10_01_00, 0b00_00_00_10]),
        # Column 8 reads the third byte, its low bit pairs of each half; the others are past the map.
        (4, 9, [0, 0, 0b11_01_10_11], [[0] * 8 + [3]] * 2 + [[0] * 8 + [1]] * 2, [0, 0, 0b00_01_00_11]),
        (30, 32, [0] * 9 + [0b11_10_01_00] + [0] * 54, screen_sets_of_byte_9(), [0] * 9 + [0b11_10_01_00] + [0] * 54),
    ],
)
def test_areas_files_read_and_write_bytes_as_written_out(rows, columns, data, sets, written):
    assert formats.areas_size(rows, columns) == len(data)
    np.testing.assert_array_equal(formats.read_areas(bytes(data), rows, columns), np.asarray(sets, np.uint8))
    assert formats.write_areas(np.asarray(sets, np.uint8)) == bytes(written)


def test_one_areas_byte_holds_four_areas_top_left_in_the_low_bits():
    sets = np.array([[0, 0, 1, 1], [0, 0, 1, 1], [2, 2, 3, 3], [2, 2, 3, 3]], np.uint8)
    assert formats.write_areas(sets) == bytes([0b11_10_01_00])


def test_palette_files_are_groups_of_background_and_three_colours():
    data = bytes([0x0F, 0x16, 0x27, 0x30, 0x21, 0x01, 0x11, 0x21])
    assert formats.read_palette_file(data, "p.pal") == (bytes([0x16, 0x27, 0x30, 0x01, 0x11, 0x21]), 0x0F)


TWO_SETS = bytes([0x16, 0x27, 0x30, 0x01, 0x11, 0x21])


@pytest.mark.parametrize(
    "colors, groups, written",
    [
        # Up to four sets: 16 bytes, the unused groups all background, as other tools write them.
        (TWO_SETS, None, [0x0F, 0x16, 0x27, 0x30, 0x0F, 0x01, 0x11, 0x21] + [0x0F] * 8),
        (TWO_SETS * 2, None, [0x0F, 0x16, 0x27, 0x30, 0x0F, 0x01, 0x11, 0x21] * 2),
        # More sets: 4 bytes a set.
        (TWO_SETS * 2 + TWO_SETS[:3], None, [0x0F, 0x16, 0x27, 0x30, 0x0F, 0x01, 0x11, 0x21] * 2 + [0x0F, 0x16, 0x27, 0x30]),
        # Eight groups: four map groups, then four sprite groups.
        (TWO_SETS, 8, [0x0F, 0x16, 0x27, 0x30, 0x0F, 0x01, 0x11, 0x21] + [0x0F] * 24),
        (TWO_SETS, 2, [0x0F, 0x16, 0x27, 0x30, 0x0F, 0x01, 0x11, 0x21]),
    ],
)
def test_palette_files_written(colors, groups, written):
    data = formats.write_palette_file(colors, 0x0F, groups=groups)
    assert data == bytes(written)
    sets = len(written) // 4
    assert formats.read_palette_file(data) == ((colors + bytes([0x0F]) * 3 * sets)[: 3 * sets], 0x0F)


@pytest.mark.parametrize(
    "colors, background, groups, message",
    [
        (bytes([0x16, 0x27]), 0x0F, None, "a palette file holds whole colour sets of palette indices (0x00 to 0x3F) "
         "and a background: not 2 bytes 16 27 and 0x0F"),
        (bytes([0x16, 0x27, 0x40]), 0x0F, None, "not 3 bytes 16 27 40 and 0x0F"),
        (bytes([0x16, 0x27, 0x30]), 0x40, None, "not 3 bytes 16 27 30 and 0x40"),
        (TWO_SETS, 0x0F, 1, "2 colour sets need 2 groups of a palette file, not 1"),
    ],
)
def test_palette_files_refused(colors, background, groups, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        formats.write_palette_file(colors, background, groups=groups)


@pytest.mark.parametrize(
    "data, message",
    [
        (b"", "p.pal holds 0 bytes, less than one colour set (4 bytes: the background, then three colours)"),
        (bytes([0x0F, 0x16, 0x27]), "p.pal holds 3 bytes, less than one colour set"),
        (bytes([0x0F, 0x16, 0x27, 0x30, 0x0F, 0x16, 0x40, 0x30]), "p.pal byte 6 is 0x40, not a palette index (0x00 to 0x3F)"),
    ],
)
def test_palette_file_errors(data, message):
    with pytest.raises(formats.FormatError, match=re.escape(message)):
        formats.read_palette_file(data, "p.pal")


def test_two_byte_cells_are_little_endian():
    cells = formats.read_cells(bytes([0x34, 0x12, 0xFF, 0x00, 0x07]), 2)
    assert cells.dtype == np.uint16 and cells.tolist() == [0x1234, 0x00FF]
    assert formats.write_cells(cells, 2) == bytes([0x34, 0x12, 0xFF, 0x00])


COLORS = bytes([0x16, 0x27, 0x30, 0x01, 0x11, 0x21, 0x06, 0x17, 0x28, 0x0A, 0x1A, 0x2A])


@pytest.fixture
def screen(tmp_path):
    """A random 32 x 30 map with colour sets by 2 x 2 areas, its bank and its files."""
    generator = np.random.default_rng(17)
    rom = generator.integers(0, 256, 16 * 256, dtype=np.uint8).tobytes()
    tiles = generator.integers(0, 256, (30, 32), dtype=np.uint8)
    sets = generator.integers(0, 4, (15, 16), dtype=np.uint8).repeat(2, axis=0).repeat(2, axis=1)
    files = {name: tmp_path / name for name in ("bank.chr", "s.map", "s.sets", "s.areas", "s.pal", "s.screen")}
    files["bank.chr"].write_bytes(rom)
    files["s.map"].write_bytes(tiles.tobytes())
    files["s.sets"].write_bytes(sets.tobytes())
    files["s.areas"].write_bytes(formats.write_areas(sets))
    files["s.pal"].write_bytes(formats.write_palette_file(COLORS, 0x21))
    files["s.screen"].write_bytes(tiles.tobytes() + formats.write_areas(sets))

    def drawn(background):
        expected = np.full((240, 256), get_color(background), np.uint32)
        tile_loops.draw_map(rom, tiles, COLORS, expected, sets=sets)
        return expected

    return {name.removeprefix("s."): str(path) for name, path in files.items()} | {
        "expected": drawn(0x21), "drawn": drawn, "dir": tmp_path}


@pytest.mark.parametrize(
    "options",
    [
        ["--map", "{map}", "--sets", "{sets}", "--colors", "0x16,0x27,0x30;0x01,0x11,0x21;0x06,0x17,0x28;0x0A,0x1A,0x2A", "--background", "0x21"],
        ["--map", "{map}", "--areas", "{areas}", "--palette", "{pal}"],
        ["--screen", "{screen}", "--palette", "{pal}"],
        ["--screen", "{screen}", "--palette", "{pal}", "--background", "0x0F"],
    ],
)
def test_areas_palette_and_screen_files_draw_what_sets_and_colors_draw(screen, options):
    out = screen["dir"] / "out.png"
    result = run("map", screen["bank.chr"], *(option.format(**screen) for option in options), "--scale", "1",
                 "-o", str(out))
    assert (result.returncode, result.stderr) == (0, "")
    expected = screen["drawn"](0x0F) if "0x0F" in options else screen["expected"]  # --background wins
    assert (read_png(out) == expected).all()


def test_two_byte_cells_reach_tiles_past_256(tmp_path):
    generator = np.random.default_rng(4)
    rom = generator.integers(0, 256, 16 * 1000, dtype=np.uint8).tobytes()
    tiles = generator.integers(0, 1000, (6, 7), dtype=np.uint16)
    (tmp_path / "bank.chr").write_bytes(rom)
    (tmp_path / "big.map").write_bytes(tiles.astype("<u2").tobytes())
    out = tmp_path / "out.png"
    result = run("map", str(tmp_path / "bank.chr"), "--map", str(tmp_path / "big.map"), "--cell-bytes", "2",
                 "--map-columns", "7", "--colors", "0x16,0x27,0x30", "--background", "0x21", "--scale", "1",
                 "-o", str(out))
    assert (result.returncode, result.stderr) == (0, "")
    expected = np.full((48, 56), get_color(0x21), np.uint32)
    tile_loops.draw_map(rom, tiles, bytes([0x16, 0x27, 0x30]), expected)
    assert (read_png(out) == expected).all()


@pytest.mark.parametrize(
    "arguments, exit_code, message",
    [
        (["--map", "{map}", "--areas", "{short}"], 1, "{short} holds 63 bytes, but the areas of a map of 32 x 30 cells take 64"),
        (["--screen", "{short}"], 1, "{short} holds 63 bytes, but a screen file takes 1024 (960 map cells, then 64 bytes of areas)"),
        (["--map", "{map}", "--palette", "{three}"], 1, "{three} holds 3 bytes, less than one colour set (4 bytes: the background, then three colours)"),
        (["--map", "{map}", "--palette", "{bad_pal}"], 1, "{bad_pal} byte 2 is 0xFF, not a palette index (0x00 to 0x3F)"),
        (["--map", "{map}", "--areas", "{areas}", "--palette", "{one_set}"], 1, "{areas} uses colour set 2 at row 0, column 0, but {one_set} gives 1"),
        (["--screen", "{screen}"], 1, "{screen} uses colour set 2 at row 0, column 0, but --colors gives 1"),
        (["--map", "{three}", "--cell-bytes", "2", "--map-columns", "2"], 1, "{three} holds 3 bytes, less than one row of 2 cells of 2 bytes (--cell-bytes) (--map-columns)"),
        (["--map", "{map}", "--screen", "{screen}"], 2, "--map is not used with --screen (the screen file holds the map and its areas)"),
        (["--screen", "{screen}", "--areas", "{areas}"], 2, "--areas is not used with --screen (the screen file holds the map and its areas)"),
        (["--screen", "{screen}", "--map-columns", "16"], 2, "a screen file is 32 cells a row of one byte: --map-columns is not used with --screen"),
        (["--screen", "{screen}", "--cell-bytes", "2"], 2, "a screen file is 32 cells a row of one byte: --cell-bytes is not used with --screen"),
        (["--map", "{map}", "--sets", "{sets}", "--areas", "{areas}"], 2, "argument --areas: not allowed with argument --sets"),
        (["--map", "{map}", "--palette", "{pal}", "--colors", "1,2,3"], 2, "argument --colors: not allowed with argument --palette"),
        (["--map", "{map}", "--cell-bytes", "3"], 2, "argument --cell-bytes: invalid choice: '3' (choose from '1', '2')"),
    ],
)
def test_format_errors(screen, arguments, exit_code, message):
    names = dict(screen)
    for name, data in (("short", bytes(63)), ("three", bytes(3)), ("bad_pal", bytes([0x0F, 0x16, 0xFF, 0x30])),
                       ("one_set", bytes([0x0F, 0x16, 0x27, 0x30]))):
        (screen["dir"] / name).write_bytes(data)
        names[name] = str(screen["dir"] / name)
    out = screen["dir"] / "out.png"
    result = run("map", screen["bank.chr"], *(argument.format(**names) for argument in arguments), "-o", str(out))
    assert result.returncode == exit_code, result.stderr
    assert result.stderr.splitlines()[-1].endswith(message.format(**names))
    assert len(result.stderr.splitlines()) == (2 if exit_code == 2 else 1)
    assert not out.exists()


@pytest.mark.parametrize(
    "options, extra, warning",
    [
        (["--map", "{map}", "--areas", "{long}"], "areas", "{long} holds 65 bytes, more than the 64 bytes of the areas of a map of 32 x 30 cells: the last 1 bytes are ignored"),
        (["--screen", "{long}"], "screen", "{long} holds 1025 bytes, more than the 1024 bytes of a screen: the last 1 bytes are ignored"),
        (["--map", "{map}", "--palette", "{long}"], "pal", "{long} holds 17 bytes, not a multiple of 4 (the background, then three colours a set): the last 1 bytes are ignored"),
    ],
)
def test_files_longer_than_the_map_are_drawn_with_a_warning(screen, options, extra, warning):
    long = screen["dir"] / "long"
    with open(screen[extra], "rb") as original:
        long.write_bytes(original.read() + b"\x01")
    names = screen | {"long": str(long)}
    if extra == "pal":
        options = [*options, "--areas", screen["areas"]]
    elif extra == "areas":
        options = [*options, "--palette", screen["pal"]]
    else:
        options = [*options, "--palette", screen["pal"]]
    out = screen["dir"] / "out.png"
    result = run("map", screen["bank.chr"], *(option.format(**names) for option in options), "--scale", "1",
                 "-o", str(out))
    assert result.returncode == 0, result.stderr
    assert result.stderr == f"pixmural: warning: {warning.format(**names)}\n"
    assert (read_png(out) == screen["expected"]).all()


def test_a_two_byte_map_with_half_a_cell_left_over_is_warned_of(tmp_path):
    (tmp_path / "bank.chr").write_bytes(bytes(32))
    (tmp_path / "odd.map").write_bytes(bytes([1, 0, 0, 0, 1]))
    result = run("map", str(tmp_path / "bank.chr"), "--map", str(tmp_path / "odd.map"), "--cell-bytes", "2",
                 "--map-columns", "2", "-o", str(tmp_path / "out.png"))
    assert result.returncode == 0, result.stderr
    assert result.stderr == (f"pixmural: warning: {tmp_path / 'odd.map'} holds 5 bytes, not a whole number of rows of "
                             "2 cells of 2 bytes (--cell-bytes) (--map-columns): the last 1 bytes (a partial row) are "
                             "ignored\n")

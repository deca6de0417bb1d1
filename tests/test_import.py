"""python -m pixmural import: pictures split into banks and maps that `map` draws back exactly,
through files and pipes and with every option; sheets imported back into their banks; the
report line and its command; the errors, which leave every file as it was."""

import pathlib
import re
import runpy
import shlex
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest
from PIL import Image

from pixmural import files, pictures, tilemap, tiles
from pixmural.tiles import encode
from pixmural.tilepx import get_color
from test_cli import read_png, run

COLORS = bytes([0x16, 0x27, 0x30, 0x01, 0x11, 0x21, 0x06, 0x17, 0x28, 0x0A, 0x1A, 0x2A])
COLORS_TEXT = "0x16,0x27,0x30;0x01,0x11,0x21;0x06,0x17,0x28;0x0A,0x1A,0x2A"
BACKGROUND = 0x0F
LINE = re.compile(r"(\d+) tiles, (\d+) colour sets?, background 0x([0-9A-F]{2}); drawn back by: (.*)")


def screen_picture(seed=1, tiles=40, rows=30, columns=32, transparent=False):
    """A picture drawn from a random bank: colour sets by 2 x 2 areas, random flips."""
    generator = np.random.default_rng(seed)
    rom = generator.integers(0, 256, 16 * tiles, dtype=np.uint8).tobytes()
    numbers = generator.integers(0, tiles, (rows, columns)).astype(np.uint16 if tiles > 256 else np.uint8)
    sets = generator.integers(0, 4, (-(-rows // 2), -(-columns // 2)), dtype=np.uint8)
    sets = np.ascontiguousarray(sets.repeat(2, axis=0).repeat(2, axis=1)[:rows, :columns])
    flips = generator.integers(0, 4, (rows, columns), dtype=np.uint8)
    picture = tilemap.draw_map_picture(rom, numbers, COLORS, None if transparent else BACKGROUND, sets=sets,
                                       flips=flips, scale=1)
    return picture


def write_picture(path, picture, mode="P"):
    """`picture` written as an indexed PNG (the tool's own way), or as RGBA pixels."""
    if mode == "P":
        pictures.write(picture, str(path))
    else:
        channels = [(picture >> shift) & 0xFF for shift in (16, 8, 0, 24)]
        Image.fromarray(np.dstack(channels).astype(np.uint8), "RGBA").save(path)
    return str(path)


def report_of(stdout):
    """(tiles, sets, background, command) of the report line, the command ready to run here."""
    (line,) = stdout.splitlines()
    match = LINE.fullmatch(line)
    assert match, line
    command = shlex.split(match[4])
    assert command[:3] == ["python", "-m", "pixmural"]
    return int(match[1]), int(match[2]), int(match[3], 16), [sys.executable, *command[1:]]


@pytest.fixture
def screen(tmp_path):
    picture = screen_picture()
    return picture, write_picture(tmp_path / "level.png", picture)


@pytest.mark.parametrize(
    "options, sizes",
    [
        (["--map", "{d}/l.map", "--sets", "{d}/l.sets"], {"l.map": 960, "l.sets": 960}),
        (["--map", "{d}/l.map", "--sets", "{d}/l.sets", "--flips", "{d}/l.flips"], {"l.map": 960, "l.flips": 960}),
        (["--map", "{d}/l.map", "--areas", "{d}/l.areas", "--palette", "{d}/l.pal"], {"l.areas": 64, "l.pal": 16}),
        (["--screen", "{d}/l.screen", "--palette", "{d}/l.pal", "--flips", "{d}/l.flips"], {"l.screen": 1024}),
        (["--map", "{d}/l.map", "--cell-bytes", "2", "--sets", "{d}/l.sets"], {"l.map": 1920}),
        (["--map", "{d}/l.map", "--sets", "{d}/l.sets", "--colors", COLORS_TEXT, "--background", "0x0F"], {}),
        (["--map", "{d}/l.map", "--areas", "{d}/l.areas", "--max-tiles", "256", "--max-sets", "4"], {}),
    ],
)
def test_import_then_the_printed_map_command_gives_the_picture_back(tmp_path, screen, options, sizes):
    picture, path = screen
    result = run("import", path, "-o", str(tmp_path / "l.chr"), *(option.format(d=tmp_path) for option in options))
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    tiles, sets, background, command = report_of(result.stdout)
    assert (tmp_path / "l.chr").stat().st_size == 16 * tiles and sets == 4
    assert get_color(background) == get_color(BACKGROUND)
    if "--flips" in options:
        assert tiles == 40  # every tile of the bank, each stored once however it is mirrored
    for name, size in sizes.items():
        assert (tmp_path / name).stat().st_size == size
    drawn = run(*command[3:], cwd=tmp_path)
    assert (drawn.returncode, drawn.stderr) == (0, "")
    assert (read_png(tmp_path / "l-drawn.png") == picture).all()


def test_colors_given_are_used_in_their_order(tmp_path, screen):
    picture, path = screen
    result = run("import", path, "-o", str(tmp_path / "l.chr"), "--map", str(tmp_path / "l.map"), "--sets",
                 str(tmp_path / "l.sets"), "--palette", str(tmp_path / "l.pal"), "--colors", COLORS_TEXT,
                 "--background", "0x0F")
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "l.pal").read_bytes() == files.write_palette_file(COLORS, BACKGROUND)


def test_pipes_picture_in_and_bank_out(tmp_path, screen):
    picture, path = screen
    with open(path, "rb") as file:
        png = file.read()
    result = run("import", "-", "-o", "-", "--map", str(tmp_path / "l.map"), "--sets", str(tmp_path / "l.sets"),
                 stdin=png, binary=True)
    assert result.returncode == 0, result.stderr
    bank = result.stdout
    tiles, _, _, command = report_of(result.stderr.decode())  # the bank took standard output
    assert len(bank) == 16 * tiles
    assert command[3:5] == ["map", "-"] and command[-2:] == ["-o", "drawn.png"]
    drawn = run(*command[3:], stdin=bank, binary=True, cwd=tmp_path)
    assert drawn.returncode == 0, drawn.stderr
    assert (read_png(tmp_path / "drawn.png") == picture).all()


@pytest.mark.parametrize("mode", ["P", "RGBA"])
def test_transparent_pixels_come_back_as_the_background(tmp_path, mode):
    picture = screen_picture(seed=2, rows=6, columns=8, transparent=True)
    assert (picture == 0).any()
    path = write_picture(tmp_path / "t.png", picture, mode)
    result = run("import", path, "-o", str(tmp_path / "t.chr"), "--map", str(tmp_path / "t.map"), "--sets",
                 str(tmp_path / "t.sets"))
    assert result.returncode == 0, result.stderr
    _, _, background, command = report_of(result.stdout)
    assert run(*command[3:], cwd=tmp_path).returncode == 0
    drawn = read_png(tmp_path / "t-drawn.png")
    assert (drawn[picture != 0] == picture[picture != 0]).all()
    assert (drawn[picture == 0] == get_color(background)).all()


def test_more_than_256_tiles_take_two_byte_cells(tmp_path):
    picture = screen_picture(seed=3, tiles=600, rows=24, columns=32)
    path = write_picture(tmp_path / "big.png", picture)
    arguments = ["import", path, "-o", str(tmp_path / "big.chr"), "--map", str(tmp_path / "big.map"),
                 "--sets", str(tmp_path / "big.sets"), "--flips", str(tmp_path / "big.flips")]
    refused = run(*arguments)
    assert refused.returncode == 1
    assert re.fullmatch(r"pixmural: error: \S+ needs \d+ tiles, more than map cells of 1 byte can number \(256\); "
                        r"use --cell-bytes 2\n", refused.stderr), refused.stderr
    assert not (tmp_path / "big.chr").exists()
    result = run(*arguments, "--cell-bytes", "2")
    assert result.returncode == 0, result.stderr
    tiles, _, _, command = report_of(result.stdout)
    assert tiles > 256 and "--cell-bytes" in command
    assert run(*command[3:], cwd=tmp_path).returncode == 0
    assert (read_png(tmp_path / "big-drawn.png") == picture).all()


@pytest.mark.parametrize("columns", [8, 16])
def test_a_sheet_imported_with_sheet_gives_its_bank_back(tmp_path, columns):
    bank = np.random.default_rng(columns).integers(0, 256, 16 * 32, dtype=np.uint8).tobytes()
    (tmp_path / "bank.chr").write_bytes(bank)
    sheet = ["--colors", "0x16,0x27,0x30", "--background", "0x21"]
    drawn = run("sheet", str(tmp_path / "bank.chr"), "--columns", str(columns), "--scale", "1", *sheet,
                "-o", str(tmp_path / "sheet.png"))
    assert drawn.returncode == 0, drawn.stderr
    result = run("import", str(tmp_path / "sheet.png"), "-o", str(tmp_path / "back.chr"), "--sheet", *sheet)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "back.chr").read_bytes() == bank
    tiles, sets, _, command = report_of(result.stdout)
    assert (tiles, sets) == (32, 1) and command[3] == "sheet"
    assert run(*command[3:], cwd=tmp_path).returncode == 0
    assert (read_png(tmp_path / "back-drawn.png") == read_png(tmp_path / "sheet.png")).all()


def indexed_picture(path, indices):
    """An indexed PNG of `indices` whose palette entry 4 s + k is colour k of set s."""
    image = Image.fromarray(indices.astype(np.uint8), "P")
    rgb = []
    for entry in range(256):
        s, k = divmod(entry, 4)
        value = get_color(BACKGROUND if k == 0 or s >= 4 else COLORS[3 * s + k - 1])
        rgb += [(value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF]
    image.putpalette(rgb)
    image.save(path)
    return str(path)


@pytest.mark.parametrize("colors", [["--colors", COLORS_TEXT], []])  # given, or the picture's palette entries
def test_indexed_pictures_keep_their_indices(tmp_path, colors):
    generator = np.random.default_rng(8)
    cell_sets = generator.integers(0, 4, (4, 6))
    cell_sets[:2, 0] = cell_sets[:2, 1]
    indices = generator.integers(0, 4, (32, 48)) + 4 * cell_sets.repeat(8, axis=0).repeat(8, axis=1)
    indices[:8, :8] = indices[:8, 8:16]  # a repeated tile
    indices[8:16, :8] = indices[8:16, 8:16][:, ::-1]  # a mirrored one
    path = indexed_picture(tmp_path / "i.png", indices)
    result = run("import", path, "-o", str(tmp_path / "i.chr"), "--map", str(tmp_path / "i.map"), "--sets",
                 str(tmp_path / "i.sets"), "--flips", str(tmp_path / "i.flips"), "--indexed", *colors)
    assert (result.returncode, result.stderr) == (0, "")
    tiles, sets, background, command = report_of(result.stdout)
    assert tiles == 22 and sets == 4 and get_color(background) == get_color(BACKGROUND)
    assert (np.frombuffer((tmp_path / "i.sets").read_bytes(), np.uint8).reshape(4, 6) == cell_sets).all()
    assert run(*command[3:], cwd=tmp_path).returncode == 0
    assert (read_png(tmp_path / "i-drawn.png") == read_png(path)).all()


def test_indexed_pictures_of_other_palettes_take_the_default_colours(tmp_path):
    indices = np.arange(128, dtype=np.uint8).reshape(8, 16) % 4
    indices[:, 8:] += 4  # the second cell in colour set 1
    image = Image.fromarray(indices, "P")
    image.putpalette([value for entry in range(256) for value in (entry * 30 % 256,) * 3])  # greys
    image.save(tmp_path / "grey.png")
    result = run("import", str(tmp_path / "grey.png"), "-o", str(tmp_path / "g.chr"), "--sheet", "--indexed",
                 "--palette", str(tmp_path / "g.pal"))
    assert result.returncode == 0, result.stderr
    assert result.stderr == (f"pixmural: warning: {tmp_path / 'grey.png'}: its palette entry 1 (#1E1E1E) is not a "
                             "palette colour: every colour set is 0x16,0x27,0x30 (--colors gives others)\n")
    # Entry 0 is black, a palette colour (0x0F, as black is reported): the background, and the
    # two unused groups of the 16-byte file.
    assert (tmp_path / "g.pal").read_bytes() == bytes([0x0F, 0x16, 0x27, 0x30, 0x0F, 0x16, 0x27, 0x30] + [0x0F] * 8)


def test_indexed_sheets_are_one_tile_a_cell_in_row_order(tmp_path):
    indices = np.random.default_rng(6).integers(0, 4, (16, 16))
    path = indexed_picture(tmp_path / "s.png", indices)
    result = run("import", path, "-o", str(tmp_path / "s.chr"), "--sheet", "--indexed")
    assert result.returncode == 0, result.stderr
    bank = (tmp_path / "s.chr").read_bytes()
    cells = indices.reshape(2, 8, 2, 8).swapaxes(1, 2).reshape(4, 8, 8)
    assert bank == encode(cells)


def off_palette_picture():
    """Four cells, each of a palette colour and a colour near another one."""
    picture = np.full((16, 16), get_color(0x0F), np.uint32)
    picture[2:6, 2:6] = get_color(0x16) + 0x000103  # near 0x16
    picture[10:12, 3:5] = get_color(0x2A) - 0x020000  # near 0x2A
    return picture


def test_indexed_pictures_with_areas_share_a_set_in_each_area(tmp_path):
    generator = np.random.default_rng(12)
    area_sets = generator.integers(0, 4, (3, 4))
    indices = generator.integers(0, 4, (48, 64)) + 4 * area_sets.repeat(16, axis=0).repeat(16, axis=1)
    path = indexed_picture(tmp_path / "a.png", indices)
    result = run("import", path, "-o", str(tmp_path / "a.chr"), "--map", str(tmp_path / "a.map"), "--areas",
                 str(tmp_path / "a.areas"), "--indexed", "--colors", COLORS_TEXT)
    assert result.returncode == 0, result.stderr
    areas = (tmp_path / "a.areas").read_bytes()
    assert (files.read_areas(areas, 6, 8) == area_sets.repeat(2, axis=0).repeat(2, axis=1)).all()
    indices[20, 30] = 4 * ((area_sets[1, 1] + 1) % 4) + 1  # a pixel of another set in area (1, 1)
    path = indexed_picture(tmp_path / "a.png", indices)
    mixed = run("import", path, "-o", str(tmp_path / "a.chr"), "--map", str(tmp_path / "a.map"), "--areas",
                str(tmp_path / "a.areas"), "--indexed", "--colors", COLORS_TEXT)
    low, high = sorted([int(area_sets[1, 1]), int((area_sets[1, 1] + 1) % 4)])
    assert mixed.stderr == (f"pixmural: error: {path}: the area at x 16 to 31, y 16 to 31 mixes colour sets {low} and "
                            f"{high} (indices {4 * low} to {4 * low + 3} and {4 * high} to {4 * high + 3})\n")


@pytest.mark.parametrize("shortage, line", [
    (MemoryError("split needs 1024 bytes for the tile bank, more than could be allocated"),
     "pixmural: error: split needs 1024 bytes for the tile bank, more than could be allocated\n"),
    (MemoryError(), "pixmural: error: out of memory\n"),
])
def test_a_split_out_of_memory_is_one_line(tmp_path, screen, monkeypatch, shortage, line):
    def short_of_memory(*arguments, **options):
        raise shortage

    monkeypatch.setattr(tiles, "split", short_of_memory)
    done = run("import", str(screen[1]), "-o", str(tmp_path / "bank.chr"), "--sheet")
    assert (done.returncode, done.stdout, done.stderr) == (1, "", line)
    assert not (tmp_path / "bank.chr").exists()


def test_pictures_over_the_pixel_limit_are_refused_before_their_pixels_are_read(tmp_path):
    """A PNG whose header claims 20000 x 20000 pixels (and holds none)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 20000, 20000, 8, 2, 0, 0, 0)
    (tmp_path / "huge.png").write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IEND", b""))
    result = run("import", str(tmp_path / "huge.png"), "-o", str(tmp_path / "h.chr"), "--sheet")
    assert (result.returncode, result.stderr) == (
        1, f"pixmural: error: {tmp_path / 'huge.png'} is 20000 x 20000 pixels, more than the limit of 67108864 pixels\n")


@pytest.mark.parametrize("mode", ["P", "RGBA"])
def test_nearest_moves_each_colour_to_its_nearest_palette_colour(tmp_path, mode):
    path = write_picture(tmp_path / "n.png", off_palette_picture(), mode)
    exact = run("import", path, "-o", str(tmp_path / "n.chr"), "--map", str(tmp_path / "n.map"))
    assert exact.returncode == 1
    value = get_color(0x16) + 0x000103
    assert exact.stderr == (f"pixmural: error: {path}: the colour #{value & 0xFFFFFF:06X} at x 2, y 2 is not a palette "
                            f"colour (the nearest is 0x16, #{get_color(0x16) & 0xFFFFFF:06X}; --nearest uses the "
                            "nearest)\n")
    result = run("import", path, "-o", str(tmp_path / "n.chr"), "--map", str(tmp_path / "n.map"), "--sets",
                 str(tmp_path / "n.sets"), "--nearest")
    assert result.returncode == 0, result.stderr
    _, _, _, command = report_of(result.stdout)
    assert run(*command[3:], cwd=tmp_path).returncode == 0
    expected = np.full((16, 16), get_color(0x0F), np.uint32)
    expected[2:6, 2:6] = get_color(0x16)
    expected[10:12, 3:5] = get_color(0x2A)
    assert (read_png(tmp_path / "n-drawn.png") == expected).all()


@pytest.mark.parametrize("mode", ["P", "RGBA"])
def test_nearest_refuses_two_colours_that_would_become_one(tmp_path, mode):
    picture = off_palette_picture()
    picture[12, 12] = get_color(0x16)  # the colour that 0x16 + 0x000103 would become
    path = write_picture(tmp_path / "n.png", picture, mode)
    result = run("import", path, "-o", str(tmp_path / "n.chr"), "--map", str(tmp_path / "n.map"), "--nearest")
    assert result.returncode == 1
    near, exact = get_color(0x16) + 0x000103, get_color(0x16)
    assert result.stderr == (f"pixmural: error: {path}: the colours #{exact & 0xFFFFFF:06X} (at x 12, y 12) and "
                             f"#{near & 0xFFFFFF:06X} (at x 2, y 2) would both become palette colour 0x16 "
                             f"(#{exact & 0xFFFFFF:06X}) with --nearest; make them one colour first\n")
    assert not (tmp_path / "n.chr").exists()


def five_colours():
    picture = np.full((8, 16), get_color(0x0F), np.uint32)
    picture[0, 0:4] = [get_color(v) for v in (0x01, 0x02, 0x03, 0x04)]
    return picture


def partly_transparent():
    picture = np.full((8, 8), get_color(0x0F), np.uint32)
    picture[3, 5] = 0x80FFFFFF
    return picture


@pytest.mark.parametrize(
    "picture, arguments, exit_code, message",
    [
        ("missing", [], 1, "cannot read {d}/missing.png: No such file or directory"),
        ("text", [], 1, "cannot read {d}/text.png: not a picture (PNG, BMP, GIF, TGA or WebP)"),
        ("jpeg", [], 1, "cannot read {d}/j.jpg: JPEG is lossy, its colours are not exact; use a lossless format (PNG, BMP, GIF, TGA or WebP)"),
        ("odd", [], 1, "{d}/odd.png is 12 x 8 pixels: both sides must be positive multiples of 8 (whole 8 x 8 cells)"),
        ("five", [], 1, "{d}/five.png: the cell at x 0 to 7, y 0 to 7 has more than four colours: 0x01, 0x02, 0x03, 0x04, 0x0F"),
        ("alpha", [], 1, "{d}/alpha.png: the pixel at x 5, y 3 is partly transparent (alpha 128): pixels must be opaque or fully transparent"),
        ("alpha_p", [], 1, "{d}/alpha_p.png: the pixel at x 5, y 3 is partly transparent (alpha 128): pixels must be opaque or fully transparent"),
        ("stranger_p", [], 1, "{d}/stranger_p.png: the colour #123456 at x 4, y 1 is not a palette colour (the nearest is 0x0C, #00323C; --nearest uses the nearest)"),
        ("screen", ["--sheet", "--max-tiles", "100"], 1, "{d}/level.png needs 960 tiles, more than --max-tiles 100"),
        ("screen", ["--max-sets", "3"], 1, "{d}/level.png needs 4 colour sets, more than --max-sets 3"),
        ("small", ["--screen", "{d}/l.screen"], 1, "{d}/small.png is 64 x 48 pixels, but a screen file (--screen) holds 256 x 240"),
        ("alpha", ["--indexed"], 1, "{d}/alpha.png has no palette (its pixels are RGBA, not indexed colours): --indexed reads indexed pictures only"),
        ("mixed", ["--indexed"], 1, "{d}/mixed.png: the cell at x 0 to 7, y 0 to 7 mixes colour sets 0 and 1 (indices 0 to 3 and 4 to 7)"),
        ("two", ["--indexed", "--colors", "1,2,3"], 1, "{d}/two.png uses colour set 1 (indices of 4 and up) at x 8, y 0, but --colors gives 1"),
        ("screen", ["--map", "-"], 2, "--map cannot be - : only the bank (-o) goes to standard output"),
        ("screen", ["--map", "{d}/level.png"], 2, "--map {d}/level.png names the same file as PICTURE"),
        ("screen", ["--map", "{d}/l.chr"], 2, "--map {d}/l.chr names the same file as -o"),
        ("screen", ["--sets", "{d}/l.sets"], 2, "give --map MAPFILE or --screen SCREENFILE to keep where each tile goes (or --sheet for a bank of one tile a cell)"),
        ("screen", ["--map", "{d}/l.map", "--nearest", "--indexed"], 2, "--nearest is not used with --indexed (the picture's indices are read, not its colours)"),
        ("screen", ["--screen", "{d}/l.screen", "--map", "{d}/l.map"], 2, "--map is not used with --screen (the screen file holds the map and its areas)"),
        ("screen", ["--screen", "{d}/l.screen", "--cell-bytes", "2"], 2, "a screen file is 32 cells a row of one byte: --cell-bytes is not used with --screen"),
        ("screen", ["--map", "{d}/l.map", "--sets", "{d}/l.sets", "--areas", "{d}/l.areas"], 2, "argument --areas: not allowed with argument --sets"),
        ("screen", ["--map", "{d}/l.map"], 1, "{d}/level.png needs 4 colour sets, and the map alone does not keep which cell takes which: give --sets SETSFILE or --areas AREASFILE too"),
        ("screen", ["--map", "{d}/l.map", "--max-tiles", "0"], 2, "argument --max-tiles: must be at least 1: '0'"),
        ("screen", ["--map", "{d}/l.map", "--sets", "{d}/l.sets", "--flips", "{d}/no/such/dir.flips"], 1, "cannot write {d}/no/such/dir.flips: No such file or directory"),
    ],
)
def test_import_errors_leave_every_file_as_it_was(tmp_path, picture, arguments, exit_code, message):
    paths = {"missing": tmp_path / "missing.png", "text": tmp_path / "text.png", "jpeg": tmp_path / "j.jpg",
             "odd": tmp_path / "odd.png", "five": tmp_path / "five.png", "alpha": tmp_path / "alpha.png",
             "screen": tmp_path / "level.png", "small": tmp_path / "small.png", "mixed": tmp_path / "mixed.png",
             "two": tmp_path / "two.png", "alpha_p": tmp_path / "alpha_p.png", "stranger_p": tmp_path / "stranger_p.png"}
    (tmp_path / "text.png").write_text("not a picture")
    Image.new("RGB", (8, 8)).save(tmp_path / "j.jpg")
    write_picture(paths["odd"], np.full((8, 12), get_color(0x0F), np.uint32))
    write_picture(paths["five"], five_colours())
    write_picture(paths["alpha_p"], partly_transparent())
    stranger = np.full((8, 8), get_color(0x0F), np.uint32)
    stranger[1, 4], stranger[5, 0] = 0xFF123456, 0xFF000001  # the first in pixel order is named
    write_picture(paths["stranger_p"], stranger)
    Image.fromarray(np.dstack([np.full((8, 8), 255, np.uint8)] * 3 + [np.where(np.arange(64).reshape(8, 8) == 29, 128, 255).astype(np.uint8)]), "RGBA").save(paths["alpha"])
    write_picture(paths["screen"], screen_picture())
    write_picture(paths["small"], screen_picture(rows=6, columns=8))
    mixed = np.zeros((8, 16), np.uint8)
    mixed[0, 0], mixed[0, 1], mixed[0, 8] = 1, 5, 6
    indexed_picture(paths["mixed"], mixed)
    mixed[0, 1] = 0
    indexed_picture(paths["two"], mixed)
    kept = {name: tmp_path / name for name in ("l.chr", "l.map", "l.sets", "l.screen")}
    for name, path in kept.items():
        path.write_bytes(name.encode())
    if not any(option in arguments for option in ("--map", "--screen", "--sets")):
        arguments = [*arguments, "--map", "{d}/l.map"]
    result = run("import", str(paths[picture]), "-o", str(tmp_path / "l.chr"),
                 *(argument.format(d=tmp_path) for argument in arguments))
    assert result.returncode == exit_code, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == (2 if exit_code == 2 else 1), result.stderr
    assert lines[-1].endswith(message.format(d=tmp_path)), lines[-1]
    assert result.stdout == ""
    for name, path in kept.items():
        assert path.read_bytes() == name.encode()
    assert not list(tmp_path.glob(".*.part"))


def test_help_names_every_option_and_ends_with_examples():
    result = run("import", "--help")
    assert (result.returncode, result.stderr) == (0, "")
    for option in ("--map", "--screen", "--sets", "--areas", "--flips", "--palette", "--colors", "--background",
                   "--sheet", "--indexed", "--nearest", "--max-tiles", "--max-sets", "--cell-bytes"):
        assert f"  {option}" in result.stdout
    assert "squared RGB distance" in result.stdout and "index % 4" in result.stdout
    help_text = result.stdout.rstrip().splitlines()
    examples = help_text[help_text.index("examples:") + 1 :]
    assert examples and all(line.startswith("  pixmural import ") for line in examples)


def test_the_readme_example_gives_the_files_and_the_line_it_shows(tmp_path):
    """The README's import example, run again beside a copy of its picture: the same line, the
    same files as docs/ holds, and the picture of docs/import_picture.py (checked when the tests
    run from the checkout)."""
    root = pathlib.Path(__file__).parent.parent
    docs = root / "docs"
    if not (root / "README.md").exists():
        pytest.skip("the README and docs/ are in the checkout only")
    readme = (root / "README.md").read_text()
    command = next(line for line in readme.splitlines() if line.startswith("$ pixmural import docs/night.png"))
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "night.png").write_bytes((docs / "night.png").read_bytes())
    result = run(*shlex.split(command)[2:], cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    shown = readme.splitlines()[readme.splitlines().index(command) + 1]
    assert result.stdout == shown.replace("drawn back by: pixmural", "drawn back by: python -m pixmural") + "\n"
    for name in ("night.chr", "night.screen", "night.pal", "night.flips"):
        assert (tmp_path / "docs" / name).read_bytes() == (docs / name).read_bytes(), name
    drawn = runpy.run_path(str(docs / "import_picture.py"))["night_screen"]()
    assert (read_png(docs / "night.png") == drawn).all()
    assert (read_png(docs / "night-drawn.png") == drawn).all()


@pytest.mark.parametrize(
    "output, redirection, message",
    [
        ("/dev/full", "", "cannot write /dev/full: No space left on device"),
        ("-", ">&-", "cannot write standard output: it is closed"),
        ("-", ">/dev/full", "cannot write standard output: No space left on device"),
    ],
)
def test_a_failed_write_leaves_the_other_files_as_they_were(tmp_path, screen, output, redirection, message):
    _, path = screen
    (tmp_path / "l.map").write_bytes(b"old map")
    command = [sys.executable, "-m", "pixmural", "import", path, "-o", output.format(d=tmp_path),
               "--map", str(tmp_path / "l.map"), "--sets", str(tmp_path / "l.sets")]
    result = subprocess.run(["sh", "-c", f'exec "$@" {redirection}', "sh", *command], stderr=subprocess.PIPE,
                            text=True, timeout=120)
    assert (result.returncode, result.stderr) == (1, f"pixmural: error: {message}\n")
    assert (tmp_path / "l.map").read_bytes() == b"old map"
    assert not (tmp_path / "l.chr").exists()
    assert not list(tmp_path.glob(".*.part"))


def test_the_report_line_is_written_once_every_file_is_in_place(tmp_path, screen):
    """The line says the files are written: a full standard output fails it after they are."""
    _, path = screen
    (tmp_path / "l.map").write_bytes(b"old map")
    command = [sys.executable, "-m", "pixmural", "import", path, "-o", str(tmp_path / "l.chr"),
               "--map", str(tmp_path / "l.map"), "--sets", str(tmp_path / "l.sets")]
    with open("/dev/full", "wb") as full:
        result = subprocess.run(command, stdout=full, stderr=subprocess.PIPE, text=True, timeout=120)
    assert (result.returncode, result.stderr) == (1, "pixmural: error: cannot write standard output: No space left on device\n")
    assert (tmp_path / "l.map").read_bytes() != b"old map"
    assert (tmp_path / "l.chr").exists() and (tmp_path / "l.sets").exists()
    assert not list(tmp_path.glob(".*.part"))


@pytest.mark.parametrize(
    "suffix, mode, options",
    [(".bmp", "RGB", {}), (".bmp", "P", {}), (".gif", "P", {}), (".tga", "RGB", {}), (".tga", "P", {}),
     (".webp", "RGBA", {"lossless": True, "exact": True}), (".png", "RGB", {})],
)
def test_every_lossless_format_imports(tmp_path, suffix, mode, options):
    picture = screen_picture(seed=5, rows=6, columns=8)
    rgba = np.dstack([(picture >> shift) & 0xFF for shift in (16, 8, 0, 24)]).astype(np.uint8)
    image = Image.fromarray(rgba, "RGBA")
    image = image.convert(mode) if mode != "P" else image.convert("RGB").quantize(colors=256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
    path = tmp_path / f"p{suffix}"
    image.save(path, **options)
    result = run("import", str(path), "-o", str(tmp_path / "p.chr"), "--map", str(tmp_path / "p.map"), "--sets",
                 str(tmp_path / "p.sets"), "--flips", str(tmp_path / "p.flips"))
    assert (result.returncode, result.stderr) == (0, "")
    _, _, _, command = report_of(result.stdout)
    assert run(*command[3:], cwd=tmp_path).returncode == 0
    assert (read_png(tmp_path / "p-drawn.png") == picture).all()


def test_indexed_pictures_store_tiles_as_the_same_picture_drawn_in_colours(tmp_path):
    """--indexed and a colour import of the same drawing (its set and background given) make
    the same bank, map and flips: one rule stores the tiles, mirrored copies included."""
    generator = np.random.default_rng(11)
    for number in range(50):
        path = tmp_path / f"c{number}.png"
        cell = generator.integers(0, 4, (8, 8), dtype=np.uint8)
        mirrored = cell[:: 1 - 2 * int(generator.integers(2)), :: 1 - 2 * int(generator.integers(2))]
        indexed_picture(path, np.hstack([cell, mirrored]))  # a cell, then a mirror image of it
        made = {}
        for way, options in (("indexed", ["--indexed"]), ("colours", ["--colors", COLORS_TEXT.split(";")[0],
                                                                      "--background", "0x0F"])):
            names = {part: tmp_path / f"{way}.{part}" for part in ("chr", "map", "flips")}
            result = run("import", path, "-o", names["chr"], "--map", names["map"], "--flips", names["flips"],
                         *options)
            assert result.returncode == 0, result.stderr
            made[way] = [names[part].read_bytes() for part in ("chr", "map", "flips")]
        assert made["indexed"] == made["colours"], number

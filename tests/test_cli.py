"""python -m pixmural: pictures read back from the files it writes, its limits and its errors."""

import argparse
import contextlib
import io
import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import threading

import numpy as np
import pytest
from PIL import Image

import pixmural
import reference
from pixmural import constants, sheet
from pixmural import cli
from pixmural.cli import options
from pixmural.tilepx import get_color

TILES = bytes(range(0x10, 0x40))  # three tiles with every colour index
COLORS = (0x16, 0x27, 0x30)
BACKGROUND = 0x21


def run(*arguments, code=None, stdin=None, binary=False, cwd=None):
    """`pixmural ARGUMENTS` run by cli.main in this process, its standard streams real files
    (the tool writes standard output by its descriptor) captured; with `code`, a new process
    running it. `stdin`: bytes or text, or a file opened for reading."""
    if code is not None:
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=not binary, input=stdin,
                              timeout=120, cwd=cwd)
    with contextlib.ExitStack() as stack:
        out, err = (stack.enter_context(tempfile.TemporaryFile()) for _ in range(2))
        if stdin is None or isinstance(stdin, (bytes, str)):  # a pipe, fed by a thread, as a process gets it
            read_end, write_end = os.pipe()
            source = stack.enter_context(open(read_end, "rb"))
            data = stdin.encode() if isinstance(stdin, str) else stdin or b""

            def feed():
                with open(write_end, "wb") as sink, contextlib.suppress(BrokenPipeError):
                    sink.write(data)

            feeder = threading.Thread(target=feed)
            feeder.start()
            stack.callback(feeder.join)
        else:
            source = stdin
        streams = [io.TextIOWrapper(file, write_through=True) for file in (source, out, err)]
        saved = sys.stdin, sys.stdout, sys.stderr
        sys.stdin, sys.stdout, sys.stderr = streams
        place = os.getcwd()
        try:
            if cwd is not None:
                os.chdir(cwd)
            status = cli.main(list(map(str, arguments)), prog="python -m pixmural")
        finally:
            os.chdir(place)
            sys.stdin, sys.stdout, sys.stderr = saved
            for stream in streams:
                stream.detach()  # the files stay open for the reads below
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if not binary:
        stdout, stderr = stdout.decode(), stderr.decode()
    return subprocess.CompletedProcess(arguments, status, stdout, stderr)


def read_png(path):
    with Image.open(path) as image:
        rgba = np.asarray(image.convert("RGBA"), np.uint32)
    return rgba[..., 3] << 24 | rgba[..., 0] << 16 | rgba[..., 1] << 8 | rgba[..., 2]


def tiles_of(picture, count, columns):
    """The 8x8 cells of a sheet drawn at scale 1 without a grid, in tile order."""
    return [picture[8 * (n // columns) : 8 * (n // columns) + 8, 8 * (n % columns) : 8 * (n % columns) + 8] for n in range(count)]


def expected_tile(rom, number, scale):
    """Tile `number` of `rom` scaled up, with colour index 0 showing the background."""
    pixels = np.zeros((8, 8), np.uint32)
    reference.render_tile(rom, number * 16, bytes(COLORS), pixels)
    pixels[pixels == 0] = get_color(BACKGROUND)
    return pixels.repeat(scale, axis=0).repeat(scale, axis=1)


@pytest.fixture
def tile_file(tmp_path):
    path = tmp_path / "tiles.chr"
    path.write_bytes(TILES)
    return path


def test_sheet_places_scaled_tiles_in_rows_on_the_background(tile_file, tmp_path):
    out = tmp_path / "sheet.png"
    result = run("sheet", str(tile_file), "-o", str(out), "--columns", "2", "--scale", "3",
                 "--colors", ",".join(map(hex, COLORS)), "--background", hex(BACKGROUND))
    assert result.returncode == 0, result.stderr
    picture = read_png(out)
    assert picture.shape == (48, 48)
    assert (picture[:24, :24] == expected_tile(TILES, 0, 3)).all()
    assert (picture[:24, 24:] == expected_tile(TILES, 1, 3)).all()
    assert (picture[24:, :24] == expected_tile(TILES, 2, 3)).all()
    assert (picture[24:, 24:] == get_color(BACKGROUND)).all()  # no fourth tile


def test_grid_first_and_count(tile_file, tmp_path):
    out = tmp_path / "sheet.png"
    result = run("sheet", str(tile_file), "-o", str(out), "--first", "1", "--count", "2", "--scale", "1",
                 "--grid", "0x2D", "--colors", ",".join(map(str, COLORS)), "--background", str(BACKGROUND))
    assert result.returncode == 0, result.stderr
    picture = read_png(out)
    assert picture.shape == (10, 19)
    lines = np.ones(picture.shape, bool)
    lines[1:9, 1:9] = lines[1:9, 10:18] = False
    assert (picture[lines] == get_color(0x2D)).all()
    assert (picture[1:9, 1:9] == expected_tile(TILES, 1, 1)).all()
    assert (picture[1:9, 10:18] == expected_tile(TILES, 2, 1)).all()


def test_trailing_partial_tile_is_reported_and_ignored(tmp_path):
    path, out = tmp_path / "tiles.chr", tmp_path / "sheet.png"
    path.write_bytes(TILES + b"\xff" * 5)
    result = run("sheet", str(path), "-o", str(out))
    assert result.returncode == 0
    assert "holds 53 bytes, not a multiple of 16: the last 5 bytes (a partial tile) are ignored" in result.stderr
    assert read_png(out).shape == (16, 48)


def test_palette_swatches_in_index_order(tmp_path):
    out = tmp_path / "palette.png"
    assert run("palette", "-o", str(out), "--swatch", "4").returncode == 0
    picture = read_png(out)
    assert picture.shape == (16, 64)
    assert [int(picture[4 * (i // 16) + 1, 4 * (i % 16) + 2]) for i in range(64)] == [get_color(i) for i in range(64)]


def test_demo_bank_draws_without_input(tmp_path):
    out = tmp_path / "demo.png"
    assert run("sheet", "--demo", "-o", str(out)).returncode == 0
    picture = read_png(out)
    assert picture.shape == (48, 256)
    colours = set(np.unique(picture).tolist())
    assert colours == {get_color(0x0F), *map(get_color, COLORS)}  # all four colour indices appear


MORE_THAN_ONE_PICTURE = "more than the limit of 67108864 pixels"


@pytest.fixture
def inputs(tmp_path, tile_file):
    """Names of the files the error cases read, as format fields; outputs named out.*."""
    names = {"tiles": tile_file, "dir": tmp_path, "missing": tmp_path / "missing", "empty": tmp_path / "empty",
             "short": tmp_path / "short", "big": tmp_path / "big.bin", "huge": tmp_path / "huge.bin",
             "cells": tmp_path / "cells", "flips": tmp_path / "flips", "wide_map": tmp_path / "wide.map",
             "out": tmp_path / "out.png", "out_webp": tmp_path / "out.webp", "out_tga": tmp_path / "out.tga"}
    for name, content in (("empty", b""), ("short", b"12345"), ("big", bytes(4096)), ("cells", bytes([0, 1, 2, 3])),
                          ("flips", bytes([0, 1, 2, 4])), ("wide_map", bytes(8193))):
        names[name].write_bytes(content)
    with open(names["huge"], "wb") as file:
        file.truncate(1 << 30)  # 1 GiB, sparse
    return names


@pytest.mark.parametrize(
    "arguments, exit_code, message",
    [
        # inputs that cannot be read or do not hold what the options ask for
        (["sheet", "{missing}", "-o", "{out}"], 1, "cannot read {missing}: No such file or directory"),
        (["sheet", "{dir}", "-o", "{out}"], 1, "cannot read {dir}: Is a directory"),
        (["sheet", "{empty}", "-o", "{out}"], 1, "{empty} is empty"),
        (["sheet", "{short}", "-o", "{out}"], 1, "{short} holds 5 bytes, less than one 16-byte tile"),
        (["sheet", "{tiles}", "-o", "{dir}/no/such/dir.png"], 1, "cannot write {dir}/no/such/dir.png"),
        (["sheet", "{tiles}", "-o", "{out}", "--first", "3"], 1, "--first 3 is past the last tile (3 tiles, 0 to 2)"),
        (["sheet", "{tiles}", "-o", "{out}", "--count", "4"], 1, "--first 0 --count 4 reaches past the last tile"),
        # bad arguments
        (["sheet", "{tiles}", "-o", "{out}", "--colors", "1,2,64"], 2, "not a palette index 0 to 63 (0x00 to 0x3F): '64'"),
        (["sheet", "{tiles}", "-o", "{out}", "--colors", "1,2"], 2, "expected three palette indices separated by commas"),
        (["sheet", "{tiles}", "-o", "{out}", "--background", "red"], 2, "not a number: 'red'"),
        (["sheet", "{tiles}", "-o", "{out}", "--scale", "0"], 2, "must be at least 1: '0'"),
        (["sheet", "{tiles}", "-o", "{out}", "--columns", "x"], 2, "not a number: 'x'"),
        (["sheet", "-o", "{out}"], 2, "one of the arguments file --demo is required"),
        (["sheet", "{tiles}", "--demo", "-o", "{out}"], 2, "not allowed with argument"),
        # maps
        (["map", "{tiles}", "-o", "{out}"], 2, "the following arguments are required: --map (or --demo)"),
        (["map", "--demo", "--sets", "{cells}", "-o", "{out}"], 2, "--sets is not used with --demo"),
        (["map", "{tiles}", "--map", "{cells}", "-o", "{out}", "--colors", "1,2,3;4,5"], 2, "expected three palette indices"),
        (["map", "{tiles}", "--map", "{cells}", "--map-columns", "5", "-o", "{out}"], 1, "{cells} holds 4 bytes, less than one row of 5 cells (--map-columns)"),
        (["map", "{tiles}", "--map", "{cells}", "--map-columns", "2", "-o", "{out}"], 1, "{cells} uses tile 3 at row 1, column 1, but {tiles} holds 3 tiles from byte 0 (--base)"),
        (["map", "{tiles}", "--map", "{cells}", "--map-columns", "2", "--base", "48", "-o", "{out}"], 1, "uses tile 0 at row 0, column 0, but {tiles} holds 0 tiles from byte 48 (--base)"),
        (["map", "{big}", "--map", "{cells}", "--map-columns", "2", "--sets", "{cells}", "-o", "{out}"], 1, "{cells} uses colour set 1 at row 0, column 1, but --colors gives 1"),
        (["map", "{big}", "--map", "{cells}", "--map-columns", "2", "--flips", "{flips}", "-o", "{out}"], 1, "{flips} holds 4 at row 1, column 1: only bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set"),
        (["map", "{big}", "--map", "{big}", "--map-columns", "64", "--sets", "{short}", "-o", "{out}"], 1, "{short} holds 5 bytes, but the map has 4096 cells"),
        (["map", "{big}", "--map", "/dev/zero", "-o", "{out}"], 1, "/dev/zero holds more than 262144 cells, too many for one picture"),
        (["map", "{missing}", "--map", "{cells}", "--map-columns", "2", "-o", "{out}"], 1, "cannot read {missing}: No such file or directory"),
        # pictures too large, refused before anything is drawn (standard input is /dev/zero)
        (["sheet", "{huge}", "-o", "{out}"], 1, "the picture would be 256 x 67108864 pixels, " + MORE_THAN_ONE_PICTURE),
        (["sheet", "{huge}", "-o", "{out}", "--count", "1000000000"], 1, "draw fewer tiles (--first, --count), use fewer --columns or a smaller --scale"),
        (["sheet", "{tiles}", "-o", "{out}", "--scale", "100000"], 1, "the picture would be 800000 x 800000 pixels, " + MORE_THAN_ONE_PICTURE),
        (["sheet", "/dev/zero", "-o", "{out}"], 1, "/dev/zero holds more than 262144 tiles from tile 0, too many for one picture"),
        (["sheet", "-", "-o", "{out}", "--scale", "1"], 1, "standard input holds more than 1048576 tiles from tile 0"),
        (["palette", "-o", "{out}", "--swatch", "100000"], 1, "the picture would be 1600000 x 400000 pixels, " + MORE_THAN_ONE_PICTURE + "; use a smaller --swatch"),
        (["palette", "-o", "{out_webp}", "--swatch", "1024"], 1, "the picture would be 16384 x 4096 pixels, more than WEBP allows (16383 pixels a side); use a smaller --swatch"),
        (["sheet", "{huge}", "-o", "{out_tga}", "--count", "8192", "--columns", "8192", "--scale", "1"], 1, "the picture would be 65536 x 8 pixels, more than TGA allows (65535 pixels a side); draw fewer tiles"),
        (["map", "{huge}", "--map", "{wide_map}", "--map-columns", "8193", "-o", "{out_tga}", "--scale", "1"], 1, "the picture would be 65544 x 8 pixels, more than TGA allows (65535 pixels a side); draw a smaller map"),
    ],
)
def test_errors_are_one_line_and_a_non_zero_exit(inputs, arguments, exit_code, message):
    with open("/dev/zero", "rb") as zeros:
        result = run(*(a.format(**inputs) for a in arguments), stdin=zeros)
    assert result.returncode == exit_code
    if exit_code == 1:
        (line,) = result.stderr.splitlines()
        assert line.startswith("pixmural: error: ")
    else:  # argparse's usage line, then the error
        usage, line = result.stderr.splitlines()
        assert usage.startswith(f"usage: python -m pixmural {arguments[0]} ")
        assert line.startswith(f"python -m pixmural {arguments[0]}: error: ")
    assert message.format(**inputs) in line
    assert not list(inputs["dir"].glob("out.*"))


def test_without_pillow_the_tool_says_what_to_install(tmp_path):
    code = f"import sys; sys.modules['PIL'] = None; from pixmural.cli import main; sys.exit(main(['palette', '-o', {str(tmp_path / 'p.png')!r}]))"
    result = run(code=code)
    assert result.returncode == 1
    assert result.stderr.strip() == (
        "pixmural: error: writing pictures needs Pillow: pip install 'pixmural[cli]' (on Debian: apt install python3-pil)"
    )


def test_files_past_64_kib_draw_every_tile(tmp_path):
    rom = np.random.default_rng(5).integers(0, 256, 3 << 20, dtype=np.uint8).tobytes()
    path, out = tmp_path / "bank.bin", tmp_path / "part.png"
    path.write_bytes(rom)
    first = 150_000  # byte offset 2.4 MB
    result = run("sheet", str(path), "-o", str(out), "--first", str(first), "--count", "20", "--scale", "1",
                 "--columns", "4", "--colors", ",".join(map(hex, COLORS)), "--background", hex(BACKGROUND))
    assert result.returncode == 0, result.stderr
    for n, cell in enumerate(tiles_of(read_png(out), 20, 4)):
        assert (cell == expected_tile(rom, first + n, 1)).all()
    whole = tmp_path / "whole.png"
    path.write_bytes(rom[: 1 << 20])
    assert run("sheet", str(path), "-o", str(whole), "--scale", "1").returncode == 0
    assert read_png(whole).shape == (8 * 4096, 128)


def test_standard_input_and_output(tmp_path):
    result = run("sheet", "-", "-o", "-", "--first", "1", "--count", "2", "--scale", "1", "--columns", "2",
                 "--colors", ",".join(map(hex, COLORS)), "--background", hex(BACKGROUND), stdin=TILES, binary=True)
    assert result.returncode == 0, result.stderr
    out = tmp_path / "out.png"
    out.write_bytes(result.stdout)
    first, second = tiles_of(read_png(out), 2, 2)
    assert (first == expected_tile(TILES, 1, 1)).all() and (second == expected_tile(TILES, 2, 1)).all()


@pytest.mark.parametrize("suffix", [".png", ".webp", ".tga", ".PNG"])
def test_lossless_formats_keep_every_pixel(tmp_path, tile_file, suffix):
    out, reference_png = tmp_path / f"sheet{suffix}", tmp_path / "reference.png"
    assert run("sheet", str(tile_file), "-o", str(reference_png), "--transparent").returncode == 0
    result = run("sheet", str(tile_file), "-o", str(out), "--transparent")
    assert result.returncode == 0, result.stderr
    assert (read_png(out) == read_png(reference_png)).all()


@pytest.mark.parametrize("name", ["out.jpg", "out.jpeg", "noext", "out.png.bak"])
def test_other_formats_are_refused_as_bad_arguments(tmp_path, tile_file, name):
    result = run("sheet", str(tile_file), "-o", str(tmp_path / name))
    assert result.returncode == 2
    usage, error = result.stderr.splitlines()
    assert usage.startswith("usage: python -m pixmural sheet ")
    assert error.startswith("python -m pixmural sheet: error: argument -o/--output: cannot write ")
    assert "is not one of .png, .webp, .tga, .bmp, .gif (the formats that keep every pixel exactly)" in error
    assert not (tmp_path / name).exists()


def test_pictures_are_indexed_and_colour_index_0_may_be_transparent(tile_file, tmp_path):
    out = tmp_path / "sheet.png"
    assert run("sheet", str(tile_file), "-o", str(out), "--transparent", "--scale", "1",
               "--colors", ",".join(map(hex, COLORS))).returncode == 0
    with Image.open(out) as image:
        assert image.mode == "P"
    cells = tiles_of(read_png(out), 3, 16)
    for n, cell in enumerate(cells):
        expected = np.zeros((8, 8), np.uint32)
        reference.render_tile(TILES, n * 16, bytes(COLORS), expected)
        assert (cell == expected).all()  # colour index 0 is the pixel 0: alpha 0
    assert (cells[0] == 0).any()


@pytest.mark.parametrize("command", ["sheet", "map", "palette"])
def test_help_of_each_command_ends_with_examples_of_it(command):
    result = run(command, "--help")
    assert (result.returncode, result.stderr) == (0, "")
    help_text = result.stdout.rstrip().splitlines()
    assert help_text[0].startswith(f"usage: python -m pixmural {command} ")
    examples = help_text[help_text.index("examples:") + 1 :]
    assert examples and all(line.startswith(f"  pixmural {command} ") for line in examples)


def test_version_and_usage_errors():
    version = run("--version")
    assert version.returncode == 0 and version.stdout.strip() == f"python -m pixmural {pixmural.__version__}"
    result = run("sheet", "--scale", "2")
    assert result.returncode == 2
    assert result.stderr.splitlines() == [
        "usage: python -m pixmural sheet (FILE | --demo) -o OUTPUT [options]",
        "python -m pixmural sheet: error: the following arguments are required: -o/--output",
    ]


def test_the_version_is_the_one_of_meson_build_everywhere():
    """pixmural.__version__ and --version come from the installed metadata, which the build takes
    from meson.build (compared here when the tests run from the checkout); a package that was
    never installed (a staged build) says so."""
    try:
        installed = importlib.metadata.version("pixmural")
    except importlib.metadata.PackageNotFoundError:
        installed = None
    assert pixmural.__version__ == (pixmural.UNKNOWN_VERSION if installed is None else installed)
    assert run("--version").stdout == f"python -m pixmural {pixmural.__version__}\n"
    meson_build = pathlib.Path(__file__).parent.parent / "meson.build"
    if installed is not None and meson_build.exists():
        declared = re.search(r"project\([^)]*?[\s,]version\s*:\s*'([^']+)'", meson_build.read_text())
        assert declared is not None and declared[1] == pixmural.__version__


def test_the_package_installs_a_pixmural_console_script():
    scripts = importlib.metadata.entry_points(group="console_scripts", name="pixmural")
    if not scripts:
        pytest.skip("pixmural is not installed with its metadata here")
    (script,) = scripts
    assert script.value == "pixmural.cli:main"
    installed = os.path.join(os.path.dirname(sys.executable), "pixmural")
    if os.path.exists(installed):
        result = subprocess.run([installed, "--version"], capture_output=True, text=True, timeout=60)
        assert result.stdout.strip() == f"pixmural {pixmural.__version__}"


def test_map_draws_cells_with_their_sets_and_flips(tmp_path):
    import tile_loops

    generator = np.random.default_rng(9)
    rom = generator.integers(0, 256, 16 * 40 + 32, dtype=np.uint8).tobytes()
    tiles = generator.integers(0, 40, (3, 5), dtype=np.uint8)
    sets = generator.integers(0, 2, (3, 5), dtype=np.uint8)
    flips = generator.integers(0, 4, (3, 5), dtype=np.uint8)
    files = {name: tmp_path / name for name in ("rom.bin", "level.map", "level.sets", "level.flips")}
    files["rom.bin"].write_bytes(bytes(32) + rom)
    for name, values in (("level.map", tiles), ("level.sets", sets), ("level.flips", flips)):
        files[name].write_bytes(values.tobytes() + b"\x07")  # a partial row and extra bytes are ignored
    out = tmp_path / "level.png"
    result = run("map", str(files["rom.bin"]), "--map", str(files["level.map"]), "--map-columns", "5",
                 "--sets", str(files["level.sets"]), "--flips", str(files["level.flips"]), "--base", "32",
                 "--colors", "0x16,0x27,0x30;0x0D,0x21,0x31", "--background", hex(BACKGROUND), "--scale", "2",
                 "-o", str(out))
    assert result.returncode == 0, result.stderr
    assert result.stderr.splitlines() == [
        f"pixmural: warning: {files['level.map']} holds 16 bytes, not a multiple of 5 (--map-columns): the last 1 bytes (a partial row) are ignored",
        f"pixmural: warning: {files['level.sets']} holds 16 bytes, more than the 15 cells of the map: the last 1 bytes are ignored",
        f"pixmural: warning: {files['level.flips']} holds 16 bytes, more than the 15 cells of the map: the last 1 bytes are ignored",
    ]
    expected = np.full((24, 40), get_color(BACKGROUND), np.uint32)
    tile_loops.draw_map(rom, tiles, bytes([0x16, 0x27, 0x30, 0x0D, 0x21, 0x31]), expected, sets=sets, flips=flips)
    assert (read_png(out) == expected.repeat(2, axis=0).repeat(2, axis=1)).all()


@pytest.mark.parametrize("count, columns", [(10, 3), (65536, 65536), (200_000, 65536), (70_000, 70_000),
                                            (140_001, 70_000), (5, 1_000_000), (300_000, 1)])
def test_map_blocks_cover_every_tile_once_in_blocks_of_at_most_65536(count, columns):
    covered = np.zeros(count, np.int64)
    for start, rows, across, top, left in sheet.map_blocks(count, columns):
        assert 1 <= rows * across <= constants.MAX_MAP_TILES
        for row in range(rows):
            number = start + row * columns  # the first tile of this row of the block
            assert divmod(number, columns) == (top + row, left)
            covered[number : number + across] += 1
    assert (covered == 1).all()


def test_a_sheet_of_more_than_65536_columns_draws_every_tile(tmp_path):
    rom = np.random.default_rng(8).integers(0, 256, 70_000 * 16, dtype=np.uint8).tobytes()
    path, out = tmp_path / "wide.chr", tmp_path / "wide.png"
    path.write_bytes(rom)
    result = run("sheet", str(path), "-o", str(out), "--columns", "70000", "--scale", "1",
                 "--colors", ",".join(map(hex, COLORS)), "--background", hex(BACKGROUND))
    assert result.returncode == 0, result.stderr
    picture = read_png(out)
    assert picture.shape == (8, 8 * 70_000)
    for number in (0, 65_535, 65_536, 65_537, 69_999):
        assert (picture[:, 8 * number : 8 * number + 8] == expected_tile(rom, number, 1)).all()


def test_map_demo_screen_uses_several_sets_flips_and_sprites(tmp_path):
    out = tmp_path / "screen.png"
    assert run("map", "--demo", "-o", str(out), "--scale", "1", "--transparent").returncode == 0
    picture = read_png(out)
    assert picture.shape == (128, 256)
    assert len(np.unique(picture)) >= 10 and (picture == 0).any()
    assert (picture[:, ::-1] != picture).any()


@pytest.mark.parametrize(
    "text, value",
    [("7", 7), ("07", 7), ("010", 10), ("+3", 3), ("0x16", 0x16), ("0X3f", 0x3F), ("$16", 0x16), ("$3f", 0x3F),
     ("$0F", 0x0F), ("0b11", 3), ("0o17", 15), (" 12 ", 12)],
)
def test_numbers_in_decimal_with_leading_zeros_or_hexadecimal_with_0x_or_a_dollar(text, value):
    assert options.number(text) == value


@pytest.mark.parametrize("text", ["", "$", "$1G", "$0x1", "$-1", "0x", "red", "1.5", "0 1"])
def test_other_numbers_are_refused(text):
    with pytest.raises(argparse.ArgumentTypeError, match=re.escape(f"not a number: {text!r}")):
        options.number(text)


def test_palette_indices_in_every_form_draw_the_same_picture(tile_file, tmp_path):
    pictures = []
    for n, (colors, background) in enumerate([("0x01,0x02,0x1A", "0x07"), ("01,02,$1A", "07"), ("1,2,$1a", "$07")]):
        out = tmp_path / f"{n}.png"
        result = run("sheet", str(tile_file), "-o", str(out), "--colors", colors, "--background", background)
        assert (result.returncode, result.stderr) == (0, "")
        pictures.append(read_png(out))
    assert all((picture == pictures[0]).all() for picture in pictures)
    assert (pictures[0] == get_color(0x1A)).any()


@pytest.mark.parametrize(
    "arguments, warning",
    [
        (["sheet", "--colors", "16,27,30"], "--colors 16,27,30: 16, 27, 30 are read as decimal (0x10, 0x1B, 0x1E); hexadecimal is written 0x16 or $16"),
        (["sheet", "--colors", "9,0x27,$30", "--background", "15"], "--background 15: 15 is read as decimal (0x0F); hexadecimal is written 0x15 or $15"),
        (["sheet", "--grid", "010"], "--grid 010: 010 is read as decimal (0x0A); hexadecimal is written 0x010 or $010"),
        (["map", "--colors", "0x16,0x27,0x30;1,21,31"], "--colors 0x16,0x27,0x30;1,21,31: 21, 31 are read as decimal (0x15, 0x1F); hexadecimal is written 0x21 or $21"),
        (["sheet", "--colors", "0,1,9", "--background", "$10", "--grid", "0x10"], None),
    ],
)
def test_bare_decimal_palette_indices_of_10_or_more_get_a_warning(tmp_path, arguments, warning):
    out = tmp_path / "out.png"
    result = run(*arguments, "--demo", "-o", str(out))
    assert result.returncode == 0
    assert result.stderr == ("" if warning is None else f"pixmural: warning: {warning}\n")
    assert out.exists()


@pytest.mark.parametrize(
    "arguments",
    [["sheet", "/proc/self/maps"], ["sheet", "/proc/self/maps", "--first", "2", "--count", "1"],
     ["map", "/proc/self/maps", "--map", "/proc/self/maps", "--map-columns", "1"]],
)
def test_files_that_report_size_0_are_read_as_streams(tmp_path, arguments):
    out = tmp_path / "out.png"
    result = run(*arguments, "-o", str(out), "--scale", "1")
    assert result.returncode == 0, result.stderr
    assert "is empty" not in result.stderr and "holds 0 bytes" not in result.stderr
    assert read_png(out).shape[0] >= 8


@pytest.mark.parametrize("option, path, name", [("--sets", "/dev/zero", "/dev/zero"), ("--flips", "-", "standard input")])
def test_sets_or_flips_streams_longer_than_the_map_get_a_warning(tmp_path, option, path, name):
    rom, cells, out = tmp_path / "rom.bin", tmp_path / "cells", tmp_path / "out.png"
    rom.write_bytes(bytes(64))
    cells.write_bytes(bytes(4))
    result = run("map", str(rom), "--map", str(cells), "--map-columns", "2", option, path, "-o", str(out),
                 stdin=bytes(10), binary=True)
    assert result.returncode == 0
    assert result.stderr.decode() == (
        f"pixmural: warning: {name} holds more than the 4 cells of the map: the bytes past them are ignored\n"
    )


@pytest.mark.parametrize("limit, part", [(10, (b"", 100, True)), (100, (bytes(range(100)), 100, False))])
def test_a_regular_file_longer_than_the_limit_is_refused_by_its_size_unread(tmp_path, limit, part):
    from pixmural import inputs

    path = tmp_path / "f.bin"
    path.write_bytes(bytes(range(100)))
    read = inputs.read_whole(str(path), limit)
    assert (read.data, read.size, read.more) == part

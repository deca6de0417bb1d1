"""python -m pixmural: pictures read back from the PNG files it writes, and its errors."""

import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import reference
from pixmural.tilepx import get_color

TILES = bytes(range(0x10, 0x40))  # three tiles with every colour index
COLORS = (0x16, 0x27, 0x30)
BACKGROUND = 0x21


def run(*arguments, code=None):
    command = [sys.executable, "-m", "pixmural", *arguments] if code is None else [sys.executable, "-c", code]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def read_png(path):
    with Image.open(path) as image:
        rgba = np.asarray(image.convert("RGBA"), np.uint32)
    return rgba[..., 3] << 24 | rgba[..., 0] << 16 | rgba[..., 1] << 8 | rgba[..., 2]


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


@pytest.mark.parametrize(
    "arguments, exit_code, message",
    [
        (["sheet", "{missing}", "-o", "{out}"], 1, "cannot read {missing}: No such file or directory"),
        (["sheet", "{dir}", "-o", "{out}"], 1, "cannot read {dir}: Is a directory"),
        (["sheet", "{empty}", "-o", "{out}"], 1, "{empty} is empty"),
        (["sheet", "{short}", "-o", "{out}"], 1, "{short} holds 5 bytes, less than one 16-byte tile"),
        (["sheet", "{tiles}", "-o", "{dir}/no/such/dir.png"], 1, "cannot write {dir}/no/such/dir.png"),
        (["sheet", "{tiles}", "-o", "{out}", "--first", "3"], 1, "--first 3 is past the last tile (3 tiles, 0 to 2)"),
        (["sheet", "{tiles}", "-o", "{out}", "--count", "4"], 1, "--first 0 --count 4 reaches past the last tile"),
        (["sheet", "{tiles}", "-o", "{out}", "--colors", "1,2,64"], 2, "not a palette index 0 to 63 (0x00 to 0x3F): '64'"),
        (["sheet", "{tiles}", "-o", "{out}", "--colors", "1,2"], 2, "expected three palette indices separated by commas"),
        (["sheet", "{tiles}", "-o", "{out}", "--background", "red"], 2, "not a number: 'red'"),
        (["sheet", "{tiles}", "-o", "{out}", "--scale", "0"], 2, "must be at least 1: '0'"),
        (["sheet", "{tiles}", "-o", "{out}", "--columns", "x"], 2, "not a number: 'x'"),
        (["sheet", "-o", "{out}"], 2, "one of the arguments file --demo is required"),
        (["sheet", "{tiles}", "--demo", "-o", "{out}"], 2, "not allowed with argument"),
    ],
)
def test_errors_are_one_line_and_a_non_zero_exit(tmp_path, tile_file, arguments, exit_code, message):
    (tmp_path / "empty").write_bytes(b"")
    (tmp_path / "short").write_bytes(b"12345")
    names = {"missing": tmp_path / "missing", "dir": tmp_path, "empty": tmp_path / "empty",
             "short": tmp_path / "short", "tiles": tile_file, "out": tmp_path / "out.png"}
    result = run(*(argument.format(**names) for argument in arguments))
    assert result.returncode == exit_code
    assert message.format(**names) in result.stderr
    assert "Traceback" not in result.stderr
    assert not (tmp_path / "out.png").exists()


def test_without_pillow_the_tool_says_what_to_install(tmp_path):
    code = f"import sys; sys.modules['PIL'] = None; from pixmural.__main__ import main; sys.exit(main(['palette', '-o', {str(tmp_path / 'p.png')!r}]))"
    result = run(code=code)
    assert result.returncode == 1
    assert result.stderr.strip() == (
        "pixmural: error: writing PNG files needs Pillow: pip install 'pixmural[cli]' (on Debian: apt install python3-pil)"
    )

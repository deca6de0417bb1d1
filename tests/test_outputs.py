"""Outputs written whole or not at all: a failed rename, signals at every step, long names,
and the faults of pictures that cannot come through exactly."""

import io
import os
import re
import signal

import numpy as np
import pytest
from PIL import Image

from pixmural import outputs, pictures
from pixmural.cli import split
from test_cli import run
from test_import import screen_picture, write_picture

OLD = {"l.chr": b"old bank", "l.map": b"old map"}


@pytest.fixture
def level(tmp_path):
    """A picture to import, and the files an import replaces, as they were before it."""
    path = write_picture(tmp_path / "level.png", screen_picture(rows=6, columns=8))
    for name, data in OLD.items():
        (tmp_path / name).write_bytes(data)
    arguments = ["import", path, "-o", tmp_path / "l.chr", "--map", tmp_path / "l.map", "--sets", tmp_path / "l.sets"]
    return arguments


def state(directory, prefixes=("l.", ".")):
    """The files of `directory` whose names start with one of `prefixes`, and what they hold."""
    return {path.name: path.read_bytes() for path in sorted(directory.iterdir()) if path.name.startswith(prefixes)}


@pytest.mark.parametrize("failing, replaced", [(1, ""), (2, " (l.chr already replaced)")])
def test_a_rename_that_fails_is_reported_with_what_was_replaced_and_no_report_line(tmp_path, level, monkeypatch,
                                                                                   failing, replaced):
    real_replace = os.replace
    calls = []

    def replace(source, target):
        calls.append(target)
        if len(calls) == failing:
            raise PermissionError(1, "Operation not permitted")
        real_replace(source, target)

    monkeypatch.setattr(os, "replace", replace)
    result = run(*level)
    target = calls[failing - 1]
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"pixmural: error: cannot write {target}: Operation not permitted{replaced.replace('l.chr', str(tmp_path / 'l.chr'))}\n"
    after = state(tmp_path)
    assert not [name for name in after if name.endswith(".part")]
    if failing == 1:
        assert after == OLD


def test_a_signal_at_any_step_leaves_every_file_old_or_every_file_new(tmp_path, level, monkeypatch):
    """SIGINT sent before each system call of the writing, one run a call: no run ends mixed."""
    assert run(*level).returncode == 0
    new = state(tmp_path)
    real_run = split.run
    steps = ("open", "write", "fsync", "replace", "close", "fchmod", "unlink")
    real = {name: getattr(os, name) for name in steps}
    for step in range(1, 200):
        for name, data in OLD.items():
            (tmp_path / name).write_bytes(data)
        (tmp_path / "l.sets").unlink(missing_ok=True)
        count, active = [0], [False]

        def signalling(name):
            def call(*args, **kwargs):
                if active[0]:
                    count[0] += 1
                    if count[0] == step:
                        os.kill(os.getpid(), signal.SIGINT)
                return real[name](*args, **kwargs)
            return call

        def counted(arguments):
            active[0] = True
            try:
                real_run(arguments)
            finally:
                active[0] = False

        with monkeypatch.context() as patch:
            for name in steps:
                patch.setattr(os, name, signalling(name))
            patch.setattr(split, "run", counted)
            result = run(*level)
        after = state(tmp_path)
        assert after in (OLD, new), (step, result.stderr)
        if count[0] < step:  # past the last call: every step was swept
            assert result.returncode == 0
            break
        assert result.returncode in (0, 130), result.stderr
    else:
        pytest.fail("the sweep did not reach the end of the writing")


def test_a_long_name_of_two_byte_characters_is_written(tmp_path):
    name = "é" * 120 + ".png"  # 244 bytes, within the 255 a name may have
    assert run("palette", "-o", tmp_path / name).returncode == 0
    assert os.listdir(tmp_path) == [name]


@pytest.mark.parametrize("name", ["a" * 251 + ".png", "é" * 125 + "a.png"])
def test_temporary_names_stay_within_255_bytes_and_whole_characters(name):
    temporary = outputs.temporary_name(name)
    assert len(os.fsencode(temporary)) <= outputs.NAME_MAX
    temporary.encode()  # no partial character
    assert temporary.startswith(".") and temporary.endswith(".part")


def png_16_bit(path, values, mode):
    assert mode == "I;16"  # what Pillow makes of a uint16 array
    Image.fromarray(values).save(path)
    return path


@pytest.mark.parametrize(
    "mode, value, message",
    [
        ("I;16", 0x4041, "its pixels are I;16 (more than 8 bits a channel) with values that 8 bits do not hold exactly"),
    ],
)
def test_pictures_of_more_than_8_bits_a_channel_are_refused_unless_exact(tmp_path, mode, value, message):
    path = png_16_bit(tmp_path / "g.png", np.full((8, 8), value, np.uint16), mode)
    result = run("import", path, "-o", tmp_path / "g.chr", "--sheet", "--nearest")
    assert (result.returncode, result.stderr) == (1, f"pixmural: error: cannot read {path}: {message}\n")


def test_16_bit_grey_of_exact_8_bit_values_reads_as_those_values(tmp_path):
    grey = 0x3D  # a palette grey of the master palette, 0x3D3D in 16 bits
    path = png_16_bit(tmp_path / "g.png", np.full((8, 8), grey * 257, np.uint16), "I;16")
    image = pictures.open_picture(str(path))
    assert image.mode == "L" and (np.asarray(image) == grey).all()


def test_16_bit_rgb_is_refused_naming_its_mode(tmp_path):
    # A 16-bit RGB PNG, written by hand: Pillow does not write one.
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + b"\x40\x40" * 3 * 8 for _ in range(8))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 16, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    (tmp_path / "c.png").write_bytes(png)
    result = run("import", tmp_path / "c.png", "-o", tmp_path / "c.chr", "--sheet")
    assert result.returncode == 1
    assert result.stderr == (f"pixmural: error: cannot read {tmp_path / 'c.png'}: its pixels have 16 bits a channel "
                             "(RGB;16B), more than the 8 bits a channel of palette colours\n")


@pytest.mark.parametrize(
    "suffix, data",
    [
        (".eps", b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\nshowpage\n"),
        (".tif", None),
        (".dds", b"DDS " + bytes(124)),
    ],
)
def test_formats_not_listed_are_not_opened(tmp_path, suffix, data):
    path = tmp_path / f"p{suffix}"
    if data is None:
        Image.new("RGB", (8, 8)).save(path)
    else:
        path.write_bytes(data)
    result = run("import", path, "-o", tmp_path / "p.chr", "--sheet")
    assert (result.returncode, result.stderr) == (
        1, f"pixmural: error: cannot read {path}: not a picture (PNG, BMP, GIF, TGA or WebP)\n")


def test_an_animated_picture_is_read_by_its_first_frame_with_a_warning(tmp_path):
    path = tmp_path / "a.gif"
    frames = [Image.new("RGB", (8, 8), color) for color in ((0, 0, 0), (255, 255, 255))]
    frames[0].save(path, save_all=True, append_images=frames[1:])
    result = run("import", path, "-o", tmp_path / "a.chr", "--sheet", "--nearest")
    assert result.stderr.startswith(f"pixmural: warning: {path} holds 2 frames: the first is the one read\n")


@pytest.mark.parametrize("nearest", [False, True])
def test_pictures_converted_a_strip_at_a_time_match_the_whole(tmp_path, monkeypatch, nearest):
    """With strips of 64 pixels: the same files, and a refused pixel named at its own place."""
    picture = screen_picture(seed=3, rows=6, columns=8)
    path = write_picture(tmp_path / "s.png", picture, "RGBA")
    arguments = ["import", path, "-o", tmp_path / "s.chr", "--map", tmp_path / "s.map", "--sets", tmp_path / "s.sets",
                 *(["--nearest"] if nearest else [])]
    assert run(*arguments).returncode == 0
    whole = state(tmp_path, "s.")
    monkeypatch.setattr(pictures, "STRIP_PIXELS", 64)
    assert run(*arguments).returncode == 0
    assert state(tmp_path, "s.") == whole
    picture[41, 5] = 0x80FFFFFF  # partly transparent, in strip 42 (a row a strip)
    write_picture(tmp_path / "s.png", picture, "RGBA")
    result = run(*arguments)
    assert result.stderr == (f"pixmural: error: {path}: the pixel at x 5, y 41 is partly transparent (alpha 128): "
                             "pixels must be opaque or fully transparent\n")

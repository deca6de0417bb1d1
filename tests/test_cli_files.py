"""The tool with the files of other tools: RGB palette files on every command, include files
written by import, sheets in a colour set of a palette file; their round trips and error lines."""

import re

import numpy as np
import pytest

from pixmural import files, layers, pictures
from pixmural.tiles import decode
from pixmural.tilepx import get_color
from test_cli import read_png, run
from test_files import parse_assembler, parse_c
from test_import import BACKGROUND, COLORS, report_of, screen_picture


def peer_palette():
    """Another tool's RGB values: the master palette with its reds, oranges and whites moved,
    0x0D a black of its own."""
    palette = pictures.palette_colors().copy()
    palette[[0x16, 0x27, 0x28]] = [0xFFF83800, 0xFFFC3800, 0xFFFCB800]
    palette[[0x20, 0x30]] = 0xFFFCFCFC
    palette[0x0D] = 0xFF010101
    return palette


def in_palette(picture, palette):
    """`picture`, drawn in master colours of COLORS and BACKGROUND (distinct ones), in `palette`."""
    index_of = {int(get_color(index)): index for index in (*COLORS, BACKGROUND)}
    return palette[np.vectorize(index_of.__getitem__)(picture)]


@pytest.fixture
def peer(tmp_path):
    (tmp_path / "peer.pal").write_bytes(files.write_rgb_palette(peer_palette()))
    picture = in_palette(screen_picture(), peer_palette())
    pictures.write(picture, str(tmp_path / "peer.png"))
    return picture, str(tmp_path / "peer.png"), str(tmp_path / "peer.pal")


class TestRgbPalette:
    def test_import_then_map_in_the_same_palette(self, tmp_path, peer):
        picture, path, rgb = peer
        result = run("import", path, "-o", str(tmp_path / "l.chr"), "--map", str(tmp_path / "l.map"), "--areas",
                     str(tmp_path / "l.areas"), "--palette", str(tmp_path / "l.pal"), "--rgb-palette", rgb)
        assert (result.returncode, result.stderr) == (0, "")
        _, sets, background, command = report_of(result.stdout)
        assert background == BACKGROUND and "--rgb-palette" in command
        # The files hold palette indices: the colour sets as drawn, white as 0x30.
        colors, _ = files.read_palette_file((tmp_path / "l.pal").read_bytes())
        assert sorted(colors[3 * s : 3 * s + 3] for s in range(sets)) == sorted(COLORS[3 * s : 3 * s + 3]
                                                                                 for s in range(4))
        drawn = run(*command[3:], cwd=tmp_path)
        assert (drawn.returncode, drawn.stderr) == (0, "")
        assert (read_png(tmp_path / "l-drawn.png") == picture).all()

    def test_without_the_palette_its_colours_are_refused(self, tmp_path, peer):
        _, path, _ = peer
        result = run("import", path, "-o", str(tmp_path / "l.chr"), "--map", str(tmp_path / "l.map"))
        assert result.returncode == 1 and "is not a palette colour" in result.stderr

    def test_nearest_to_the_given_palette(self, tmp_path, peer):
        picture, path, rgb = peer
        moved = picture.copy()
        moved[moved == 0xFFF83800] = 0xFFF83802  # near 0x16 of the peer palette, far from the master's
        pictures.write(moved, str(tmp_path / "moved.png"))
        result = run("import", str(tmp_path / "moved.png"), "-o", str(tmp_path / "m.chr"), "--map",
                     str(tmp_path / "m.map"), "--areas", str(tmp_path / "m.areas"), "--palette",
                     str(tmp_path / "m.pal"), "--rgb-palette", rgb, "--nearest")
        assert (result.returncode, result.stderr) == (0, "")
        assert run(*report_of(result.stdout)[3][3:], cwd=tmp_path).returncode == 0
        assert (read_png(tmp_path / "m-drawn.png") == picture).all()

    @pytest.mark.parametrize("command", [["palette"], ["sheet", "--demo"], ["map", "--demo"]])
    def test_every_command_takes_it(self, tmp_path, command):
        rgb = tmp_path / "peer.pal"
        rgb.write_bytes(files.write_rgb_palette(peer_palette()))
        result = run(*command, "--rgb-palette", str(rgb), "-o", str(tmp_path / "out.png"))
        plain = run(*command, "-o", str(tmp_path / "plain.png"))
        assert (result.returncode, result.stderr, plain.returncode) == (0, "", 0)
        drawn, master = read_png(tmp_path / "out.png"), read_png(tmp_path / "plain.png")
        assert drawn.shape == master.shape and (drawn != master).any()
        assert set(np.unique(drawn).tolist()) <= set(peer_palette().tolist()) | {0}

    def test_picture_through_a_pipe(self, tmp_path, peer):
        picture, path, rgb = peer
        with open(path, "rb") as file:
            png = file.read()
        result = run("import", "-", "-o", "-", "--map", str(tmp_path / "p.map"), "--areas", str(tmp_path / "p.areas"),
                     "--palette", str(tmp_path / "p.pal"), "--rgb-palette", rgb, stdin=png, binary=True)
        assert result.returncode == 0, result.stderr
        command = report_of(result.stderr.decode())[3]
        drawn = run(*command[3:], stdin=result.stdout, binary=True, cwd=tmp_path)
        assert drawn.returncode == 0, drawn.stderr
        assert (read_png(tmp_path / "drawn.png") == picture).all()

    def test_sprites_in_the_palette(self, tmp_path):
        rgb = tmp_path / "peer.pal"
        rgb.write_bytes(files.write_rgb_palette(peer_palette()))
        (tmp_path / "t.chr").write_bytes(bytes([0xFF] * 16))  # colour index 3 everywhere
        (tmp_path / "s.oam").write_bytes(bytes([0x00, 0x00, 0x00, 0x00]))
        result = run("map", str(tmp_path / "t.chr"), "--sprites", str(tmp_path / "s.oam"), "--sprite-colors",
                     "0x01,0x02,0x20", "--background", "0x0D", "--size", "16x16", "--scale", "1", "--rgb-palette",
                     str(rgb), "-o", str(tmp_path / "f.png"))
        assert (result.returncode, result.stderr) == (0, "")
        expected = np.full((16, 16), 0xFF010101, np.uint32)
        expected[1:9, 0:8] = 0xFFFCFCFC
        assert (read_png(tmp_path / "f.png") == expected).all()

    def test_every_index_in_one_map(self, tmp_path):
        # 22 colour sets that use all 64 indices, more than the master palette's distinct colours.
        rgb = np.arange(64, dtype=np.uint32) * 0x030507 + np.uint32(0xFF000001)
        (tmp_path / "all.pal").write_bytes(files.write_rgb_palette(rgb))
        tile = bytes([0b00110011] * 4 + [0b01010101] * 4 + [0b00001111] * 8)
        (tmp_path / "t.chr").write_bytes(tile)
        (tmp_path / "m.map").write_bytes(bytes(22))
        (tmp_path / "m.sets").write_bytes(bytes(range(22)))
        colors = [k % 64 for k in range(66)]
        text = ";".join(",".join(f"0x{c:02X}" for c in colors[3 * s : 3 * s + 3]) for s in range(22))
        result = run("map", str(tmp_path / "t.chr"), "--map", str(tmp_path / "m.map"), "--sets", str(tmp_path / "m.sets"),
                     "--map-columns", "22", "--colors", text, "--background", "0x3F", "--scale", "1", "--rgb-palette",
                     str(tmp_path / "all.pal"), "-o", str(tmp_path / "m.png"))
        assert (result.returncode, result.stderr) == (0, "")
        indices = decode(tile)[0].astype(np.intp)
        expected = np.hstack([np.where(indices == 0, rgb[0x3F], rgb[np.array(colors[3 * s : 3 * s + 3])[
            np.maximum(indices - 1, 0)]]) for s in range(22)])
        assert (read_png(tmp_path / "m.png") == expected).all()

    def test_the_palette_swatches_are_its_colours(self, tmp_path):
        rgb = tmp_path / "peer.pal"
        rgb.write_bytes(files.write_rgb_palette(peer_palette()))
        assert run("palette", "--swatch", "1", "--rgb-palette", str(rgb), "-o", str(tmp_path / "p.png")).returncode == 0
        assert read_png(tmp_path / "p.png").ravel().tolist() == peer_palette().tolist()

    def test_a_sheet_in_the_palette_keeps_indices_of_one_master_colour_apart(self, tmp_path):
        # 0x0D and 0x0F are one master colour but two peer colours: each keeps its own.
        rgb = tmp_path / "peer.pal"
        rgb.write_bytes(files.write_rgb_palette(peer_palette()))
        (tmp_path / "t.chr").write_bytes(bytes([0xFF] * 8 + [0x00] * 8))  # colour index 1 everywhere
        result = run("sheet", str(tmp_path / "t.chr"), "--colors", "0x0D,0x16,0x30", "--background", "0x0F",
                     "--scale", "1", "--rgb-palette", str(rgb), "-o", str(tmp_path / "s.png"))
        assert (result.returncode, result.stderr) == (0, "")
        assert (read_png(tmp_path / "s.png") == 0xFF010101).all()

    def test_several_palettes_give_the_first_with_a_warning(self, tmp_path):
        rgb = tmp_path / "two.pal"
        rgb.write_bytes(files.write_rgb_palette(peer_palette()) * 2)
        result = run("palette", "--rgb-palette", str(rgb), "-o", str(tmp_path / "p.png"))
        assert result.returncode == 0
        assert result.stderr == (f"pixmural: warning: {rgb} holds 384 bytes, 2 palettes of 192 bytes: the first is "
                                 "used\n")

    @pytest.mark.parametrize("command", [["palette"], ["sheet", "--demo"], ["import", "{d}/p.png", "--sheet"]])
    def test_another_size_is_refused_in_one_line(self, tmp_path, command):
        (tmp_path / "bad.pal").write_bytes(bytes(100))
        pictures.write(np.full((8, 8), get_color(0x16), np.uint32), str(tmp_path / "p.png"))
        result = run(*(part.format(d=tmp_path) for part in command), "--rgb-palette", str(tmp_path / "bad.pal"),
                     "-o", str(tmp_path / "out.chr" if command[0] == "import" else tmp_path / "out.png"))
        assert (result.returncode, result.stderr) == (1, f"pixmural: error: {tmp_path / 'bad.pal'} holds 100 bytes: "
                                                      "an RGB palette file needs 192 (64 colours of 3 bytes: red, "
                                                      "green, blue)\n")


class TestPreferredIndex:
    def test_a_sheet_of_0x0F_and_0x30_comes_back_as_drawn(self, tmp_path):
        generator = np.random.default_rng(2)
        bits = [generator.integers(0, 256, 16 * 16, dtype=np.uint8) for _ in range(3)]
        bank = (bits[0] & bits[1] & bits[2]).tobytes()  # mostly colour index 0: the background is found
        (tmp_path / "b.chr").write_bytes(bank)
        drawn = run("sheet", str(tmp_path / "b.chr"), "--colors", "0x00,0x10,0x30", "--background", "0x0F",
                    "--scale", "1", "-o", str(tmp_path / "s.png"))
        assert drawn.returncode == 0
        result = run("import", str(tmp_path / "s.png"), "-o", str(tmp_path / "back.chr"), "--sheet", "--palette",
                     str(tmp_path / "s.pal"))
        assert (result.returncode, result.stderr) == (0, "")
        assert (tmp_path / "s.pal").read_bytes()[:4] == bytes([0x0F, 0x00, 0x10, 0x30])
        assert (tmp_path / "back.chr").read_bytes() == bank


class TestIncludeFiles:
    def test_every_file_import_writes(self, tmp_path):
        pictures.write(screen_picture(), str(tmp_path / "level.png"))
        names = {"-o": "bank", "--map": "level_map", "--areas": "areas", "--flips": "flips", "--palette": "pal"}
        binary = {option: tmp_path / f"{name}.bin" for option, name in names.items()}
        included = {option: tmp_path / f"{name}{suffix}" for (option, name), suffix in
                    zip(names.items(), [".c", ".h", ".s", ".asm", ".inc"])}
        for outputs in (binary, included):
            arguments = [part for option, path in outputs.items() for part in (option, str(path))]
            result = run("import", str(tmp_path / "level.png"), *arguments)
            assert (result.returncode, result.stderr) == (0, ""), result.stderr
        for option, path in included.items():
            parse = parse_c if path.suffix in (".c", ".h") else parse_assembler
            assert parse(path.read_text()) == (names[option], binary[option].read_bytes()), option

    def test_the_drawn_back_picture_goes_beside_the_bank(self, tmp_path):
        (tmp_path / "theirs").mkdir()
        (tmp_path / "ours").mkdir()
        pictures.write(screen_picture(), str(tmp_path / "theirs" / "level.png"))
        result = run("import", str(tmp_path / "theirs" / "level.png"), "-o", str(tmp_path / "ours" / "l.chr"),
                     "--screen", str(tmp_path / "ours" / "l.screen"), "--palette", str(tmp_path / "ours" / "l.pal"))
        assert result.returncode == 0, result.stderr
        assert report_of(result.stdout)[3][-2:] == ["-o", str(tmp_path / "ours" / "l-drawn.png")]


class TestSheetPalette:
    @pytest.fixture
    def palette_file(self, tmp_path):
        (tmp_path / "t.chr").write_bytes(bytes([0xFF] * 8 + [0xFF] * 8))  # colour index 3 everywhere
        (tmp_path / "p.pal").write_bytes(bytes([0x21, 0x01, 0x02, 0x03, 0x21, 0x11, 0x12, 0x13]))
        return tmp_path

    @pytest.mark.parametrize("chosen, color", [([], 0x03), (["--set", "1"], 0x13)])
    def test_colour_set_of_a_palette_file(self, palette_file, chosen, color):
        result = run("sheet", str(palette_file / "t.chr"), "--palette", str(palette_file / "p.pal"), *chosen,
                     "--scale", "1", "-o", str(palette_file / "s.png"))
        assert (result.returncode, result.stderr) == (0, "")
        assert (read_png(palette_file / "s.png") == get_color(color)).all()

    @pytest.mark.parametrize(
        "arguments, code, message",
        [
            (["--palette", "{d}/p.pal", "--set", "2"], 1, "pixmural: error: --set 2: {d}/p.pal holds colour sets 0 to 1"),
            (["--set", "1"], 2, "--set chooses a colour set of --palette: give --palette PALFILE too"),
            (["--palette", "{d}/p.pal", "--colors", "1,2,3"], 2, "argument --colors: not allowed with argument --palette"),
        ],
    )
    def test_errors(self, palette_file, arguments, code, message):
        result = run("sheet", str(palette_file / "t.chr"), *(part.format(d=palette_file) for part in arguments),
                     "-o", str(palette_file / "s.png"))
        assert result.returncode == code
        assert re.search(re.escape(message.format(d=palette_file)), result.stderr), result.stderr


class TestIndexedOutputs:
    @pytest.mark.parametrize("suffix", [".bmp", ".gif"])
    @pytest.mark.parametrize("command", [["palette"], ["sheet", "--demo", "--grid"], ["map", "--demo"]])
    def test_equal_to_the_png(self, tmp_path, command, suffix):
        for name in ("out.png", f"out{suffix}"):
            result = run(*command, "-o", str(tmp_path / name))
            assert (result.returncode, result.stderr) == (0, "")
        assert (read_png(tmp_path / f"out{suffix}") == read_png(tmp_path / "out.png")).all()

    def test_gif_keeps_transparent_pixels(self, tmp_path):
        for name in ("t.png", "t.gif"):
            assert run("sheet", "--demo", "--transparent", "-o", str(tmp_path / name)).returncode == 0
        drawn = read_png(tmp_path / "t.gif")
        assert (drawn == 0).any() and (drawn == read_png(tmp_path / "t.png")).all()

    def test_bmp_refuses_transparent_pixels(self, tmp_path):
        result = run("sheet", "--demo", "--transparent", "-o", str(tmp_path / "t.bmp"))
        assert (result.returncode, result.stderr) == (1, f"pixmural: error: cannot write {tmp_path / 't.bmp'}: the "
                                                      "picture has pixels of alpha 0, which a BMP picture does not "
                                                      "hold (its colours are opaque); write it as .png\n")
        assert not (tmp_path / "t.bmp").exists()

    @pytest.mark.parametrize("suffix, kind", [(".bmp", "BMP"), (".gif", "GIF")])
    def test_more_than_256_colours_refused_naming_png(self, tmp_path, suffix, kind):
        pixels = (np.arange(300, dtype=np.uint32) | np.uint32(0xFF000000)).reshape(15, 20)
        path = str(tmp_path / f"many{suffix}")
        with pytest.raises(pictures.PictureError, match=re.escape(
                f"cannot write {path}: the picture has 300 colours, more than the 256 indexed colours of a {kind} "
                "picture; write it as .png")):
            pictures.write(pixels, path)


SPRITE_COLORS = bytes([0x16, 0x27, 0x30, 0x01, 0x11, 0x21, 0x06, 0x17, 0x28, 0x0A, 0x1A, 0x2A])


@pytest.fixture
def frame(tmp_path):
    """A bank of 512 random tiles, tile 0 solid colour index 1 in its left half; a 32 x 30 map
    of tile 0; a 32-byte palette file, four map groups then four sprite groups."""
    rom = bytearray(np.random.default_rng(9).integers(0, 256, 16 * 512, dtype=np.uint8).tobytes())
    rom[0:16] = bytes([0xF0] * 8 + [0x00] * 8)
    (tmp_path / "bank.chr").write_bytes(rom)
    (tmp_path / "l.map").write_bytes(bytes(960))
    (tmp_path / "p.pal").write_bytes(files.write_palette_file(bytes([0x05, 0x05, 0x05]) * 4 + SPRITE_COLORS, 0x0F))
    return tmp_path, bytes(rom)


def drawn_frame(rom, rows, background=0x0F, map_color=None):
    picture = np.full((240, 256), get_color(background), np.uint32)
    if map_color is not None:
        picture.reshape(30, 8, 32, 8)[:, :, :, :4] = get_color(map_color)
    if rows:
        layers.draw_sprites(rom, np.array(rows, np.int16)[::-1], SPRITE_COLORS, picture)  # the first on top
    return picture


class TestSprites:
    RECORDS = bytes([0x1F, 0x07, 0x02, 0x30, 0x23, 0x09, 0x41, 0x34, 0xEF, 0x0A, 0x83, 0xFC, 0x00, 0x0B, 0xC0, 0x00])
    ROWS = [[0x20, 0x30, 7, 2, 0], [0x24, 0x34, 9, 1, 1], [0xF0, 0xFC, 10, 3, 2], [1, 0, 11, 0, 3]]

    @pytest.mark.parametrize("end", [b"", b"\xff"])
    def test_records_over_the_map_the_first_on_top(self, frame, end):
        tmp_path, rom = frame
        (tmp_path / "s.oam").write_bytes(self.RECORDS + end)
        result = run("map", str(tmp_path / "bank.chr"), "--map", str(tmp_path / "l.map"), "--palette",
                     str(tmp_path / "p.pal"), "--sprites", str(tmp_path / "s.oam"), "--scale", "1",
                     "-o", str(tmp_path / "f.png"))
        assert (result.returncode, result.stderr) == (0, "")
        assert (read_png(tmp_path / "f.png") == drawn_frame(rom, self.ROWS, map_color=0x05)).all()

    @pytest.mark.parametrize("scale", [1, 3])
    def test_sprites_behind_the_map_show_where_it_has_colour_index_0(self, frame, scale):
        tmp_path, rom = frame
        # Record 0 behind the map over records 1 (in front) at the same place: where the map
        # covers record 0, the map shows, not record 1.
        rom = bytearray(rom)
        rom[16:32] = bytes([0xFF] * 16)  # tile 1: colour index 3 everywhere
        (tmp_path / "bank.chr").write_bytes(rom)
        (tmp_path / "s.oam").write_bytes(bytes([0x0F, 0x01, 0x20, 0x10, 0x0F, 0x01, 0x01, 0x10]))
        result = run("map", str(tmp_path / "bank.chr"), "--map", str(tmp_path / "l.map"), "--palette",
                     str(tmp_path / "p.pal"), "--sprites", str(tmp_path / "s.oam"), "--scale", str(scale),
                     "-o", str(tmp_path / "f.png"))
        assert (result.returncode, result.stderr) == (0, "")
        expected = drawn_frame(bytes(rom), [], map_color=0x05)
        expected[16:24, 20:24] = get_color(SPRITE_COLORS[2])  # map colour index 0: record 0 shows
        assert (read_png(tmp_path / "f.png") == expected.repeat(scale, 0).repeat(scale, 1)).all()

    @pytest.mark.parametrize("attributes, halves", [(0x00, [(0, 0)]), (0x80, [(1, 2)])])
    def test_tall_sprites(self, frame, attributes, halves):
        tmp_path, rom = frame
        (tmp_path / "s.oam").write_bytes(bytes([0x1F, 0x05, attributes, 0x40]))  # tiles 0x104 and 0x105
        result = run("map", str(tmp_path / "bank.chr"), "--sprites", str(tmp_path / "s.oam"), "--tall",
                     "--sprite-colors", "0x16,0x27,0x30", "--background", "0x0F", "--scale", "1",
                     "-o", str(tmp_path / "f.png"))
        assert (result.returncode, result.stderr) == (0, "")
        ((first, flips),) = halves
        rows = [[0x20, 0x40, 0x104 + first, 0, flips], [0x28, 0x40, 0x105 - first, 0, flips]]
        assert (read_png(tmp_path / "f.png") == drawn_frame(rom, rows)).all()

    def test_sprites_alone_on_a_picture_of_size(self, frame):
        tmp_path, rom = frame
        (tmp_path / "s.oam").write_bytes(self.RECORDS)
        result = run("map", str(tmp_path / "bank.chr"), "--sprites", str(tmp_path / "s.oam"), "--palette",
                     str(tmp_path / "p.pal"), "--size", "64x48", "--scale", "1", "-o", str(tmp_path / "f.png"))
        assert (result.returncode, result.stderr) == (0, "")
        assert (read_png(tmp_path / "f.png") == drawn_frame(rom, self.ROWS)[:48, :64]).all()

    def test_a_partial_record_is_ignored_with_a_warning(self, frame):
        tmp_path, rom = frame
        (tmp_path / "s.oam").write_bytes(self.RECORDS + b"\x10\x20")
        result = run("map", str(tmp_path / "bank.chr"), "--sprites", str(tmp_path / "s.oam"), "--palette",
                     str(tmp_path / "p.pal"), "--scale", "1", "-o", str(tmp_path / "f.png"))
        assert (result.returncode, result.stderr) == (0, f"pixmural: warning: {tmp_path / 's.oam'} holds 18 bytes, "
                                                      "not a whole number of 4-byte records: the last 2 bytes are "
                                                      "ignored\n")
        assert (read_png(tmp_path / "f.png") == drawn_frame(rom, self.ROWS)).all()

    @pytest.mark.parametrize(
        "arguments, code, message",
        [
            (["--sprites", "{d}/s.oam"], 1, "pixmural: error: the sprites of {d}/s.oam need colour sets: give "
             "--sprite-colors or a 32-byte --palette (four map groups, then four sprite groups)\n"),
            (["--sprites", "{d}/s.oam", "--palette", "{d}/short.pal"], 1, "pixmural: error: the sprites of {d}/s.oam "
             "need colour sets: give --sprite-colors or a 32-byte --palette (four map groups, then four sprite "
             "groups) ({d}/short.pal holds 1 group)\n"),
            (["--sprites", "{d}/s.oam", "--sprite-colors", "1,2,3"], 1,
             "pixmural: error: {d}/s.oam record 0 uses colour set 2, but the sprites have 1\n"),
            (["--sprites", "{d}/s.oam", "--sprite-colors", "1,2,3", "--base", str(16 * 506)], 1,
             "pixmural: error: {d}/s.oam record 0 uses tile 7, but {d}/bank.chr holds 6 tiles from byte 8096 "
             "(--base)\n"),
            (["--map", "{d}/l.map", "--tall"], 2, "--tall is not used without --sprites"),
            (["--map", "{d}/l.map", "--size", "8x8"], 2,
             "--size is the size of a picture of sprites alone: not used with --map or --screen"),
        ],
    )
    def test_errors(self, frame, arguments, code, message):
        tmp_path, _ = frame
        (tmp_path / "s.oam").write_bytes(self.RECORDS)
        (tmp_path / "short.pal").write_bytes(bytes([0x0F, 1, 2, 3]))
        result = run("map", str(tmp_path / "bank.chr"), *(part.format(d=tmp_path) for part in arguments),
                     "-o", str(tmp_path / "f.png"))
        assert result.returncode == code
        assert message.format(d=tmp_path) in result.stderr, result.stderr


class TestWindow:
    @pytest.fixture
    def small(self, tmp_path):
        """A bank, a 4 x 3-cell map of it with sets and flips, and the map's picture at scale 1."""
        generator = np.random.default_rng(12)
        (tmp_path / "b.chr").write_bytes(generator.integers(0, 256, 16 * 12, dtype=np.uint8).tobytes())
        tiles = generator.permutation(12).astype(np.uint8).reshape(3, 4)
        (tmp_path / "s.map").write_bytes(tiles.tobytes())
        assert run("map", str(tmp_path / "b.chr"), "--map", str(tmp_path / "s.map"), "--map-columns", "4",
                   "--scale", "1", "-o", str(tmp_path / "whole.png")).returncode == 0
        return tmp_path, tiles, read_png(tmp_path / "whole.png")

    @pytest.mark.parametrize("x, y, width, height", [(0, 0, 32, 24), (5, 3, 70, 50), (-13, -100, 9, 40),
                                                     (1000, 24, 32, 1)])
    def test_wrap_repeats_the_map(self, small, x, y, width, height):
        tmp_path, _, whole = small
        result = run("map", str(tmp_path / "b.chr"), "--map", str(tmp_path / "s.map"), "--map-columns", "4", "--wrap",
                     "--window", f"{x},{y},{width},{height}", "--scale", "2", "-o", str(tmp_path / "w.png"))
        assert (result.returncode, result.stderr) == (0, "")
        expected = whole[np.arange(y, y + height)[:, None] % 24, np.arange(x, x + width)[None, :] % 32]
        assert (read_png(tmp_path / "w.png") == expected.repeat(2, 0).repeat(2, 1)).all()

    def test_without_wrap_the_window_shows_the_background_past_the_map(self, small):
        tmp_path, _, whole = small
        result = run("map", str(tmp_path / "b.chr"), "--map", str(tmp_path / "s.map"), "--map-columns", "4",
                     "--window", "20,-4,16,16", "--scale", "1", "-o", str(tmp_path / "w.png"))
        assert (result.returncode, result.stderr) == (0, "")
        expected = np.full((16, 16), get_color(0x0F), np.uint32)
        expected[4:, :12] = whole[:12, 20:]
        assert (read_png(tmp_path / "w.png") == expected).all()

    def test_a_window_of_a_map_too_large_to_draw_whole(self, small):
        # A 524 288-byte map, 1024 x 512 cells of the small map repeated: 8192 x 4096 pixels.
        tmp_path, tiles, whole = small
        (tmp_path / "big.map").write_bytes(np.tile(tiles, (512 // 3 + 1, 256))[:512].tobytes())
        arguments = ["map", str(tmp_path / "b.chr"), "--map", str(tmp_path / "big.map"), "--map-columns", "1024"]
        refused = run(*arguments, "-o", str(tmp_path / "all.png"))
        assert refused.returncode == 1 and "draw a smaller map" in refused.stderr
        result = run(*arguments, "--window", "8000,4000,256,96", "--scale", "1", "-o", str(tmp_path / "w.png"))
        assert (result.returncode, result.stderr) == (0, "")
        expected = whole[np.arange(4000, 4096)[:, None] % 24, np.arange(8000, 8256)[None, :] % 32]
        expected[:, 192:] = get_color(0x0F)  # past the map's last column
        assert (read_png(tmp_path / "w.png") == expected).all()

    @pytest.mark.parametrize(
        "arguments, message",
        [
            (["--map", "{d}/s.map", "--wrap"], "--wrap repeats the map in a --window: give --window X,Y,WIDTH,HEIGHT too"),
            (["--sprites", "{d}/s.map", "--window", "0,0,8,8"], "--window is a part of a map: give --map or --screen too"),
            (["--map", "{d}/s.map", "--window", "0,0,8"], "expected X,Y,WIDTH,HEIGHT in pixels, such as 0,0,256,240"),
            (["--map", "{d}/s.map", "--window", "0,0,0,8"], "must be at least 1: '0'"),
        ],
    )
    def test_errors(self, small, arguments, message):
        tmp_path, _, _ = small
        result = run("map", str(tmp_path / "b.chr"), *(part.format(d=tmp_path) for part in arguments),
                     "-o", str(tmp_path / "w.png"))
        assert result.returncode == 2 and message in result.stderr, result.stderr

"""pixmural.files from Python: sprite records, RGB palette files, areas, palette and screen files
and include files, each read and written back exactly; the errors, which name the data's size
and what it needs."""

import re
import shutil
import subprocess

import numpy as np
import pytest

from pixmural import files
from pixmural.tilepx import get_color


def refused(message):
    return pytest.raises(ValueError, match=re.escape(message))


class TestSpriteRecords:
    # Row above the top, tile, attributes (set, behind 0x20, mirrors 0x40 and 0x80), column.
    RECORDS = bytes([0x0F, 0x01, 0x00, 0x10, 0xEF, 0x02, 0x23, 0xF8, 0x00, 0x03, 0xC1, 0x00, 0xFF, 0xFE, 0x62, 0xFF])
    TABLE = [[0x10, 0x10, 1, 0, 0], [0xF0, 0xF8, 2, 3, 4], [1, 0, 3, 1, 3], [0x100, 0xFF, 0xFE, 2, 5]]

    @pytest.mark.parametrize("end", [b"", b"\xff"], ids=["records", "with the end mark"])
    def test_records_to_table_and_back(self, end):
        table = files.read_sprite_records(self.RECORDS + end)
        assert table.dtype == np.int32 and table.tolist() == self.TABLE
        assert files.write_sprite_records(table) == self.RECORDS

    def test_tall_sprites_number_tile_pairs(self):
        table = files.read_sprite_records(bytes([0, 0x05, 0, 0, 0, 0x04, 0, 0]), tall=True)
        assert table[:, 2].tolist() == [0x104, 0x04]
        assert files.write_sprite_records(table, tall=True) == bytes([0, 0x05, 0, 0, 0, 0x04, 0, 0])

    @pytest.mark.parametrize(
        "data, message",
        [
            (bytes(6), "the sprite-record file holds 6 bytes, not a whole number of 4-byte records"),
            (bytes(5), "the sprite-record file holds 5 bytes, not a whole number of 4-byte records"),  # not 0xFF
            (b"\xff\xff", "the sprite-record file holds 2 bytes, not a whole number of 4-byte records"),
        ],
    )
    def test_partial_records_refused(self, data, message):
        with refused(message):
            files.read_sprite_records(data)

    @pytest.mark.parametrize(
        "table, tall, message",
        [
            ([[0, 8, 1, 0, 0]], False, "table[0, 0] is 0: a record holds rows 1 to 256"),
            ([[1, 8, 1, 0, 0], [257, 0, 0, 0, 0]], False, "table[1, 0] is 257: a record holds rows 1 to 256"),
            ([[1, 256, 1, 0, 0]], False, "table[0, 1] is 256: a record holds columns 0 to 255"),
            ([[1, 0, 256, 0, 0]], False, "table[0, 2] is 256: a record holds tiles 0 to 255"),
            ([[1, 0, 3, 0, 0]], True, "table[0, 2] is 3: a record holds the even tiles 0 to 254 and 256 to 510"),
            ([[1, 0, 0, 4, 0]], False, "table[0, 3] is 4: a record holds colour sets 0 to 3"),
            ([[1, 0, 0, 0, 8]], False, "table[0, 4] is 8: a record holds flips 0 to 7"),
            (np.zeros((2, 4), np.int16), False, "a sprite table is an integer array of shape (N, 5), not int16 of "
             "shape (2, 4)"),
        ],
    )
    def test_tables_a_record_cannot_hold(self, table, tall, message):
        with refused(message):
            files.write_sprite_records(np.asarray(table), tall=tall)


class TestRgbPalette:
    def test_triples_to_opaque_pixels_and_back(self):
        data = bytes(range(192))
        palette = files.read_rgb_palette(data)
        assert palette.dtype == np.uint32 and palette.shape == (64,)
        assert palette[0] == 0xFF000102 and palette[63] == 0xFFBDBEBF
        assert files.write_rgb_palette(palette) == data

    def test_several_palettes_give_the_first(self):
        data = bytes(range(192)) + bytes(192)
        assert files.read_rgb_palette(data).tolist() == files.read_rgb_palette(data[:192]).tolist()

    @pytest.mark.parametrize("size", [0, 100, 191, 193, 383])
    def test_other_sizes_refused(self, size):
        with refused(f"the RGB palette file holds {size} bytes: an RGB palette file needs 192 (64 colours of 3 "
                     "bytes: red, green, blue)"):
            files.read_rgb_palette(bytes(size))

    @pytest.mark.parametrize(
        "equal, reported",
        [((0x0D, 0x0F), 0x0F), ((0x0F, 0x30), 0x0F), ((0x20, 0x30), 0x30), ((0x12, 0x05, 0x3F), 0x05)],
    )
    def test_preferred_index_of_equal_colours(self, equal, reported):
        palette = np.arange(1, 65, dtype=np.uint32) | np.uint32(0xFF000000)
        palette[list(equal)] = 0xFF123456
        assert files.preferred_index_of(palette)[0xFF123456] == reported

    def test_the_master_palette_reports_0x0F_for_black_and_0x30_for_white(self):
        index_of = files.preferred_index_of(np.array([get_color(p) for p in range(64)], np.uint32))
        assert (index_of[get_color(0x0D)], index_of[get_color(0x20)], index_of[get_color(0x2D)]) == (0x0F, 0x30, 0x2D)


class TestMapFiles:
    def test_screen_round_trip(self):
        generator = np.random.default_rng(4)
        tiles = generator.integers(0, 256, (30, 32), dtype=np.uint8)
        sets = generator.integers(0, 4, (15, 16), dtype=np.uint8).repeat(2, 0).repeat(2, 1)
        data = files.write_screen(tiles, sets)
        assert len(data) == 1024
        read_tiles, read_sets = files.read_screen(data)
        np.testing.assert_array_equal(read_tiles, tiles)
        np.testing.assert_array_equal(read_sets, sets)

    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda: files.read_areas(bytes(10), 30, 32),
             "the areas file holds 10 bytes, but the areas of a map of 32 x 30 cells take 64"),
            (lambda: files.read_screen(bytes(1000)),
             "the screen file holds 1000 bytes, but a screen file takes 1024 (960 map cells, then 64 bytes of areas)"),
            (lambda: files.write_areas(np.array([[0, 1]])),
             "sets[0, 1] is 1, but its 2 x 2 area has colour set 0: an areas file holds one set an area"),
            (lambda: files.write_areas(np.array([[4]])), "sets[0, 0] is 4: an areas file holds colour sets 0 to 3"),
            (lambda: files.write_areas(np.zeros(4, np.uint8)),
             "the colour sets of an areas file are a two-dimensional integer array, not uint8 of shape (4,)"),
            (lambda: files.write_screen(np.zeros((30, 31), np.uint8), np.zeros((30, 32), np.uint8)),
             "a screen file holds a map of 32 x 30 cells, not tiles of shape (30, 31) and sets of shape (30, 32)"),
            (lambda: files.write_screen(np.full((30, 32), 256, np.uint16), np.zeros((30, 32), np.uint8)),
             "tiles[0, 0] is 256: a screen file has one-byte cells"),
        ],
    )
    def test_bad_data_refused(self, call, message):
        with refused(message):
            call()


def parse_c(text):
    body = re.fullmatch(r"const unsigned char (\w+)\[(\d+)\] = \{\n(.*)\};\n", text, re.S)
    assert body, text
    data = bytes(int(value, 16) for value in re.findall(r"0x([0-9A-F]{2})", body[3]))
    assert int(body[2]) == len(data)
    return body[1], data


def parse_assembler(text):
    label, *lines = text.splitlines()
    assert label.endswith(":") and all(re.fullmatch(r"    \.byte \$[0-9A-F]{2}(,\$[0-9A-F]{2}){0,15}", line)
                                       for line in lines)
    return label[:-1], bytes(int(value, 16) for line in lines for value in re.findall(r"\$([0-9A-F]{2})", line))


class TestIncludeFiles:
    DATA = bytes(range(256)) + b"\x00\xff\x10"

    @pytest.mark.parametrize(
        "path, name, parse",
        [
            ("out/level1.c", "level1", parse_c),
            ("LEVEL.H", "LEVEL", parse_c),
            ("1st-bank.chr.h", "_1st_bank_chr", parse_c),
            ("a/level 1.s", "level_1", parse_assembler),
            ("bank.asm", "bank", parse_assembler),
            ("pal.inc", "pal", parse_assembler),
        ],
    )
    def test_the_same_bytes_as_the_binary_file(self, path, name, parse):
        assert parse(files.file_contents(path, self.DATA).decode()) == (name, self.DATA)

    @pytest.mark.parametrize("path", ["bank.chr", "level.map", "noname", "-"])
    def test_other_names_are_binary(self, path):
        assert files.file_contents(path, self.DATA) == self.DATA

    def test_lines_of_16_bytes(self):
        lines = files.file_contents("x.s", self.DATA).decode().splitlines()
        assert len(lines) == 1 + 17 and lines[-1] == "    .byte $00,$FF,$10"

    @pytest.mark.skipif(shutil.which("gcc") is None, reason="needs gcc")
    def test_the_c_file_compiles(self, tmp_path):
        source = tmp_path / "bank.c"
        source.write_bytes(files.file_contents(str(source), self.DATA))
        header = tmp_path / "use.c"
        header.write_text('#include "bank.c"\n_Static_assert(sizeof bank == 259, "size");\n'
                          "int last(void) { return bank[258]; }\n")
        result = subprocess.run(["gcc", "-c", "-Wall", "-Wextra", "-Werror", "-o", str(tmp_path / "use.o"),
                                 str(header)], capture_output=True, text=True, cwd=tmp_path)
        assert result.returncode == 0, result.stderr


class TestPictures:
    def test_pixels_to_image_and_back(self):
        pixels = np.array([[get_color(p) for p in range(8)] * 2] * 4, np.uint32)
        pixels[0, 0] = 0
        image = files.picture_image(pixels)
        assert image.mode == "P"
        np.testing.assert_array_equal(files.picture_pixels(image), pixels)

    def test_matched_against_a_given_palette(self):
        palette = np.arange(1, 65, dtype=np.uint32) * 0x030201 | np.uint32(0xFF000000)
        pixels = palette[np.arange(64).reshape(8, 8)]
        np.testing.assert_array_equal(files.picture_pixels(files.picture_image(pixels), palette=palette), pixels)
        with refused("the picture: the colour #030201 at x 0, y 0 is not a palette colour (the nearest is 0x0F, #000000"):
            files.picture_pixels(files.picture_image(pixels))

    def test_nearest_of_a_given_palette(self):
        palette = np.arange(1, 65, dtype=np.uint32) * 0x030201 | np.uint32(0xFF000000)
        pixels = np.full((8, 8), palette[5] + 1, np.uint32)
        np.testing.assert_array_equal(files.picture_pixels(files.picture_image(pixels), palette=palette,
                                                           nearest=True), np.full((8, 8), palette[5]))

    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda: files.picture_pixels(files.picture_image(np.zeros((8, 8), np.uint32)), palette=np.zeros(3)),
             "a palette is 64 pixel values, not an array of shape (3,)"),
            (lambda: files.picture_image(np.zeros(8, np.uint32)),
             "a picture is a two-dimensional uint32 array, not uint32 of shape (8,)"),
        ],
    )
    def test_bad_arguments(self, call, message):
        with refused(message):
            call()

"""pixmural.tiles.split: pictures to tile banks, maps, colour sets and flips that draw_map draws
back exactly; the fewest tiles; the errors."""

import itertools
import os
import re

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from pixmural.layers import draw_map
from pixmural.tiles import Split, SplitError, decode, encode, split
from pixmural.tilepx import get_color

BLACK = 0x0F  # the index reported for the colour of 0x0D to 0x0F, 0x1D to 0x1F, 0x2E, 0x2F, 0x3E, 0x3F
# Palette indices of distinct colours, none black and none 0x30 (the colour of 0x20).
DISTINCT = [c for c in range(64) if c & 0x0F < 0x0D and c != 0x30]


def draw_back(result, shape):
    out = np.full(shape, get_color(result.background), np.uint32)
    draw_map(result.rom, result.tiles, result.colors, out, sets=result.sets, flips=result.flips)
    return out


def assert_draws_back(picture, result):
    drawn = draw_back(result, picture.shape)
    opaque = picture != 0
    np.testing.assert_array_equal(drawn[opaque], picture[opaque])


def random_bank(tiles, generator):
    return generator.integers(0, 256, 16 * tiles, dtype=np.uint8).tobytes()


def drawn(tile_map, rom, colors, sets=None, flips=None, background=BLACK):
    picture = np.full((8 * tile_map.shape[0], 8 * tile_map.shape[1]), get_color(background), np.uint32)
    draw_map(rom, tile_map, colors, picture, sets=sets, flips=flips)
    return picture


def tile_count(result):
    return len(result.rom) // 16


class TestDrawsBack:
    @settings(max_examples=80, deadline=None)
    @given(
        seed=st.integers(0, 2**32 - 1),
        cells=st.tuples(st.integers(1, 9), st.integers(1, 9)),
        bank_tiles=st.integers(1, 24),
        set_count=st.integers(1, 6),
        area=st.sampled_from([1, 2]),
        mirror=st.booleans(),
        drawn_flips=st.booleans(),
        transparent=st.booleans(),
        sheet=st.booleans(),
        view=st.sampled_from(["plain", "transposed", "reversed", "rows reversed", "stepped"]),
    )
    def test_random_screens(self, seed, cells, bank_tiles, set_count, area, mirror, drawn_flips, transparent,
                            sheet, view):
        generator = np.random.default_rng(seed)
        rows, columns = cells
        rom = random_bank(bank_tiles, generator)
        colors = bytes(generator.choice(DISTINCT, 3 * set_count, replace=False).astype(np.uint8))
        tile_map = generator.integers(0, bank_tiles, (rows, columns), dtype=np.uint8)
        areas = generator.integers(0, set_count, ((rows + 1) // 2, (columns + 1) // 2), dtype=np.uint8)
        sets = np.ascontiguousarray(
            areas.repeat(2, 0).repeat(2, 1)[:rows, :columns]
            if area == 2
            else generator.integers(0, set_count, (rows, columns), dtype=np.uint8)
        )
        flips = generator.integers(0, 4, (rows, columns), dtype=np.uint8) if drawn_flips else None
        picture = drawn(tile_map, rom, colors, sets, flips)
        if transparent:
            picture[generator.random(picture.shape) < 0.2] = 0
        base = {
            "plain": picture,
            "transposed": np.ascontiguousarray(picture.T).T,
            "reversed": picture[::-1, ::-1].copy()[::-1, ::-1],
            "rows reversed": picture[::-1].copy()[::-1],
            "stepped": np.repeat(np.repeat(picture, 2, 0), 3, 1)[::2, ::3],
        }[view]
        result = split(base, area=area, mirror=mirror, sheet=sheet)
        assert isinstance(result, Split)
        assert_draws_back(picture, result)
        assert result.tiles.shape == result.sets.shape == result.flips.shape == (rows, columns)
        assert result.sets.dtype == result.flips.dtype == np.uint8
        assert len(result.colors) % 3 == 0 and len(result.colors) // 3 <= set_count
        if area == 2:
            assert (result.sets == result.sets[::2, ::2].repeat(2, 0).repeat(2, 1)[:rows, :columns]).all()
        if not mirror or sheet:
            assert not result.flips.any()
        if sheet:
            assert result.tiles.ravel().tolist() == list(range(rows * columns))

    @pytest.mark.parametrize("mirror", [False, True])
    def test_more_than_256_tiles(self, mirror):
        generator = np.random.default_rng(7)
        rom = random_bank(600, generator)
        tile_map = np.arange(600, dtype=np.uint16).reshape(20, 30)
        colors = bytes([0x01, 0x16, 0x2A])
        picture = drawn(tile_map, rom, colors)
        result = split(picture, mirror=mirror)
        assert result.tiles.dtype == np.uint16 and tile_count(result) == 600
        assert_draws_back(picture, result)

    def test_tile_bytes_when_few(self):
        picture = drawn(np.zeros((2, 2), np.uint8), random_bank(1, np.random.default_rng(1)), bytes([1, 2, 3]))
        assert split(picture).tiles.dtype == np.uint8

    def test_given_colors_used_as_given(self):
        generator = np.random.default_rng(2)
        rom = random_bank(8, generator)
        colors = bytes([0x27, 0x16, 0x01, 0x12, 0x2A, 0x38])
        tile_map = generator.integers(0, 8, (4, 6), dtype=np.uint8)
        sets = generator.integers(0, 2, (4, 6), dtype=np.uint8)
        picture = drawn(tile_map, rom, colors, sets)
        result = split(picture, colors=colors, background=BLACK)
        assert result.colors == colors and result.background == BLACK
        np.testing.assert_array_equal(result.sets, sets)
        # The given order decides the colour indices, so the bank is the drawn tiles'.
        used = sorted(set(tile_map.ravel().tolist()))
        assert sorted(encode(decode(result.rom)[k]) for k in range(tile_count(result))) == sorted(
            rom[16 * n : 16 * n + 16] for n in used
        )

    def test_first_set_that_holds_the_colours(self):
        colors = bytes([0x01, 0x02, 0x03, 0x01, 0x02, 0x04])
        picture = np.full((8, 24), get_color(BLACK), np.uint32)
        picture[0, 0] = get_color(0x01)  # held by both: the first
        picture[0, 8] = get_color(0x04)  # only by the second
        picture[0, 16:18] = [get_color(0x02), get_color(0x03)]
        result = split(picture, colors=colors)
        assert result.sets.tolist() == [[0, 1, 0]]
        assert_draws_back(picture, result)

    @pytest.mark.parametrize("kind", [bytes, bytearray, "array"])
    def test_colors_kinds(self, kind):
        colors = bytes([0x01, 0x02, 0x03])
        given = np.frombuffer(colors, np.uint8) if kind == "array" else kind(colors)
        picture = drawn(np.zeros((1, 1), np.uint8), random_bank(1, np.random.default_rng(3)), colors)
        assert split(picture, colors=given).colors == colors

    @pytest.mark.parametrize("layout", ["broadcast rows", "unaligned"])
    def test_unusual_layouts(self, layout):
        generator = np.random.default_rng(6)
        picture = drawn(generator.integers(0, 4, (2, 3), dtype=np.uint8), random_bank(4, generator), bytes([1, 0x16, 0x2A]))
        if layout == "broadcast rows":
            picture = np.broadcast_to(picture[3], picture.shape)  # every row the same memory
        else:
            buffer = np.zeros(picture.size * 4 + 1, np.uint8)[1:].view(np.uint32).reshape(picture.shape)
            buffer[...] = picture
            picture = buffer
        assert_draws_back(picture, split(picture))

    def test_only_background_and_transparent(self):
        picture = np.full((16, 8), get_color(0x21), np.uint32)
        picture[:8] = 0
        result = split(picture)
        assert result.background == 0x21 and tile_count(result) == 1 and len(result.colors) == 3
        assert_draws_back(picture, result)


class TestColors:
    @pytest.mark.parametrize(
        "drawn_with, reported",
        [
            # The master palette: 0x20 and 0x30 are one colour, as are the blacks.
            ((0x0D, 0x20), (0x0F, 0x30)),
            ((0x3F, 0x30), (0x0F, 0x30)),
            ((0x1D, 0x2F), (0x0F,)),
            ((0x2D, 0x3D), (0x2D, 0x3D)),  # 0x2D and 0x3D are two greys, each its own
        ],
    )
    def test_preferred_index_of_equal_colours(self, drawn_with, reported):
        picture = np.full((8, 16), get_color(drawn_with[0]), np.uint32)
        picture[0:4, 8:] = get_color(drawn_with[1])
        result = split(picture)
        assert result.background == reported[0]
        assert set(result.colors) | {result.background} == set(reported)
        assert_draws_back(picture, result)

    @pytest.mark.parametrize("given_background, given_set", [(0x0D, (0x20, 0x1D, 0x01)), (0x3E, (0x01, 0x30, 0x0E))])
    def test_given_sets_and_background_name_equal_colours_by_any_index(self, given_background, given_set):
        picture = np.full((8, 16), get_color(0x0F), np.uint32)
        picture[0, 8:10] = [get_color(0x30), get_color(0x01)]
        result = split(picture, colors=bytes(given_set), background=given_background)
        assert result.background == given_background and result.colors == bytes(given_set)
        assert_draws_back(picture, result)

    def test_background_in_every_four_colour_cell(self):
        # 0x01 covers most of the picture, but only 0x16 is in both four-colour cells.
        picture = np.full((8, 32), get_color(0x01), np.uint32)
        picture[:, 0:8] = get_color(0x16)
        picture[0, 0:3] = [get_color(0x27), get_color(0x2A), get_color(0x05)]
        picture[:, 8:16] = get_color(0x16)
        picture[0, 8:11] = [get_color(0x12), get_color(0x13), get_color(0x14)]
        result = split(picture)
        assert result.background == 0x16
        assert_draws_back(picture, result)

    def test_most_common_background(self):
        picture = np.full((16, 16), get_color(0x12), np.uint32)
        picture[:9] = get_color(0x27)
        picture[15, 15] = 0
        assert split(picture).background == 0x27

    def test_transparent_picture(self):
        result = split(np.zeros((8, 16), np.uint32))
        assert result.background == 0 and result.rom == bytes(16) and result.colors == bytes(3)
        assert result.tiles.tolist() == [[0, 0]]

    def test_given_background(self):
        picture = np.full((8, 16), get_color(0x12), np.uint32)
        picture[:, 8:] = get_color(0x27)
        result = split(picture, background=0x27)
        assert result.background == 0x27
        assert_draws_back(picture, result)

    def test_sets_as_drawn(self):
        # Each drawn set appears whole in some cell: no more sets are found than were drawn,
        # and subsets (cells with fewer colours) merge into them.
        generator = np.random.default_rng(4)
        rom = bytes([0x55] * 8 + [0x33] * 8) + random_bank(6, generator)  # tile 0 has all four indices
        colors = bytes([0x01, 0x02, 0x03, 0x14, 0x15, 0x16, 0x27, 0x28, 0x29])
        tile_map = generator.integers(0, 7, (6, 6), dtype=np.uint8)
        tile_map[0, :3] = 0
        sets = generator.integers(0, 3, (6, 6), dtype=np.uint8)
        sets[0, :3] = [0, 1, 2]
        result = split(drawn(tile_map, rom, colors, sets))
        assert len(result.colors) == 9
        assert {frozenset(result.colors[k : k + 3]) for k in range(0, 9, 3)} == {
            frozenset(colors[k : k + 3]) for k in range(0, 9, 3)
        }

    def test_small_needs_packed(self):
        # Three cells of one colour each and a cell of two: one set of three holds two of them.
        picture = np.full((8, 32), get_color(BLACK), np.uint32)
        picture[0, 0] = get_color(0x01)
        picture[0, 8] = get_color(0x02)
        picture[0, 16:18] = [get_color(0x03), get_color(0x04)]
        picture[0, 24] = get_color(0x05)
        result = split(picture)
        assert len(result.colors) == 6
        assert_draws_back(picture, result)


# A tile with four distinct, asymmetric colour-index shapes, and another.
TILE_A = bytes([0xF0, 0xCC, 0xAA, 0x81, 0x00, 0x3C, 0x18, 0x01, 0x0F, 0xCC, 0x55, 0x42, 0xFF, 0x00, 0x24, 0x80])
TILE_B = bytes([0x11, 0x22, 0x44, 0x88, 0xF0, 0x0F, 0x33, 0xCC, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFE])


MASTER = np.array([get_color(p) for p in range(64)], np.uint32)


def drawn_indices(result, shape):
    """The palette index of every pixel of the drawn-back result (the background where the colour
    index is 0), from the tiles' colour indices, flips and sets."""
    cells = decode(result.rom)[result.tiles.astype(np.intp)]
    flips = result.flips[..., None, None]
    cells = np.where(flips & 1, cells[..., ::-1], cells)
    cells = np.where(flips & 2, cells[..., ::-1, :], cells)
    sets = np.frombuffer(result.colors, np.uint8).reshape(-1, 3)
    table = np.concatenate([np.full((len(sets), 1), result.background, np.uint8), sets], axis=1)
    return table[result.sets[..., None, None], cells].transpose(0, 2, 1, 3).reshape(shape)


def peer_palette():
    """The master palette with some entries in another tool's RGB values, its blacks and whites
    still equal among themselves."""
    palette = MASTER.copy()
    palette[0x16], palette[0x27], palette[0x28] = 0xFFF83800, 0xFFFC3800, 0xFFFCB800
    palette[[0x20, 0x30]] = 0xFFFFFFFF
    return palette


def colliding_palette():
    """The peer palette with 0x01 and 0x2A two values that share a slot of the split's colour hash
    under every multiplier it tries, so one of them is found by probing past the other."""
    palette = peer_palette()
    palette[0x01], palette[0x2A] = 0xFF000015, 0xFF000A2D
    return palette


class TestPalette:
    @pytest.mark.parametrize(
        "palette",
        [
            peer_palette(),
            np.arange(1, 65, dtype=np.uint32) * 0x01030507,  # any values, alpha not 0xFF included
            np.repeat(peer_palette(), 2)[::2],  # a stepped view
            colliding_palette(),
        ],
        ids=["peer", "any values", "stepped", "colliding"],
    )
    def test_picture_in_the_palette_splits_exactly(self, palette):
        generator = np.random.default_rng(11)
        colors = bytes([0x16, 0x27, 0x28, 0x01, 0x20, 0x2A])
        sets = generator.integers(0, 2, (5, 7), dtype=np.uint8)
        tile_map = generator.integers(0, 6, (5, 7), dtype=np.uint8)
        picture_in_master = drawn(tile_map, random_bank(6, generator), colors, sets)
        # The same picture in `palette`: each master colour drawn is of one index here.
        index_of = {int(get_color(c)): c for c in (*colors, BLACK)}
        indices = np.vectorize(index_of.__getitem__)(picture_in_master)
        picture = palette[indices]
        picture[0, :5] = 0
        result = split(picture, palette=palette)
        drawn_back = palette[drawn_indices(result, picture.shape)]
        opaque = picture != 0
        np.testing.assert_array_equal(drawn_back[opaque], picture[opaque])

    @pytest.mark.parametrize(
        "equal, reported",
        [
            ((0x0D, 0x0F), 0x0F),
            ((0x0F, 0x30), 0x0F),
            ((0x20, 0x30), 0x30),
            ((0x30, 0x3A), 0x30),
            ((0x12, 0x05, 0x3F), 0x05),
            ((0x0E, 0x0F, 0x30, 0x31), 0x0F),
        ],
    )
    def test_preferred_index_of_equal_colours(self, equal, reported):
        palette = np.arange(1, 65, dtype=np.uint32) | np.uint32(0xFF000000)
        palette[list(equal)] = 0xFF123456
        picture = np.full((8, 8), palette[0x01], np.uint32)
        picture[0, 0] = 0xFF123456
        result = split(picture, palette=palette)
        assert result.background == 0x01 and reported in result.colors
        assert not set(equal) - {reported} & set(result.colors)

    def test_master_colour_outside_the_palette(self):
        picture = np.full((8, 8), get_color(0x16), np.uint32)
        with error("picture[0, 0] is 0xFF982220, not a palette colour"):
            split(picture, palette=peer_palette())

    def test_not_an_array(self):
        with pytest.raises(TypeError, match=re.escape("Argument 'palette' has incorrect type (expected numpy.ndarray, got list)")):
            split(np.zeros((8, 8), np.uint32), palette=[1] * 64)


def permuted_sets(count, generator):
    """`count` colour sets of distinct colours, each in a random order."""
    colors = generator.choice(DISTINCT, 3 * count, replace=False).astype(np.uint8)
    for k in range(count):
        generator.shuffle(colors[3 * k : 3 * k + 3])
    return bytes(colors)


class TestFewestTiles:
    @pytest.mark.parametrize("set_count", [2, 3, 4, 6, 9, 12])
    def test_one_tile_shape_in_every_set(self, set_count):
        # Tiles A and B drawn in every set, each set's colours in a shuffled order: orders exist
        # under which all sets share the two tiles, so the bank has two.
        generator = np.random.default_rng(set_count)
        colors = permuted_sets(set_count, generator)
        tile_map = np.array([[0, 1] * set_count], np.uint8)
        sets = np.repeat(np.arange(set_count, dtype=np.uint8), 2)[None, :]
        picture = drawn(tile_map, TILE_A + TILE_B, colors, np.ascontiguousarray(sets))
        result = split(picture)
        assert tile_count(result) == 2
        assert_draws_back(picture, result)

    @settings(max_examples=25, deadline=None)
    @given(seed=st.integers(0, 2**32 - 1), set_count=st.integers(2, 3), mirror=st.booleans())
    def test_fewest_against_every_order(self, seed, set_count, mirror):
        # Few tiles, each drawn in several sets with shuffled colours, some flipped: split's
        # bank is as small as the best of all orders of its sets.
        generator = np.random.default_rng(seed)
        rom = random_bank(3, generator)
        colors = permuted_sets(set_count, generator)
        tile_map = generator.integers(0, 3, (3, 4), dtype=np.uint8)
        sets = generator.integers(0, set_count, (3, 4), dtype=np.uint8)
        flips = generator.integers(0, 4, (3, 4), dtype=np.uint8)
        picture = drawn(tile_map, rom, colors, sets, flips)
        result = split(picture, mirror=mirror)
        assert_draws_back(picture, result)
        assert tile_count(result) == brute_force_tiles(picture, result, mirror)

    def test_identical_tiles_stored_once(self):
        tile_map = np.array([[0, 1, 0], [1, 0, 1]], np.uint8)
        picture = drawn(tile_map, TILE_A + TILE_B, bytes([0x01, 0x16, 0x2A]))
        result = split(picture)
        assert tile_count(result) == 2
        assert result.tiles.tolist() == [[0, 1, 0], [1, 0, 1]]

    @pytest.mark.parametrize("flips", [1, 2, 3])
    def test_mirrored_tiles(self, flips):
        tile_map = np.zeros((1, 2), np.uint8)
        flip_map = np.array([[0, flips]], np.uint8)
        picture = drawn(tile_map, TILE_A, bytes([0x01, 0x16, 0x2A]), flips=flip_map)
        assert tile_count(split(picture)) == 2
        result = split(picture, mirror=True)
        assert tile_count(result) == 1 and result.flips.tolist() == [[0, flips]]
        assert_draws_back(picture, result)

    def test_mirrored_across_sets(self):
        colors = bytes([0x01, 0x16, 0x2A, 0x27, 0x12, 0x05])
        picture = drawn(
            np.zeros((1, 2), np.uint8), TILE_A, colors, sets=np.array([[0, 1]], np.uint8), flips=np.array([[0, 3]], np.uint8)
        )
        result = split(picture, mirror=True)
        assert tile_count(result) == 1
        assert_draws_back(picture, result)

    def test_sheet_keeps_every_cell(self):
        # Equal and mirrored copies of two tiles: each cell its own tile all the same, unflipped.
        tile_map = np.array([[0, 0, 1], [0, 1, 0]], np.uint8)
        flips = np.array([[0, 1, 0], [3, 2, 2]], np.uint8)
        picture = drawn(tile_map, TILE_A + TILE_B, bytes([0x01, 0x16, 0x2A]), flips=flips)
        result = split(picture, sheet=True, mirror=True)
        assert tile_count(result) == 6 and result.tiles.tolist() == [[0, 1, 2], [3, 4, 5]]
        assert not result.flips.any()
        assert_draws_back(picture, result)
        assert tile_count(split(picture, mirror=True)) == 2  # what the sheet did not merge

    def test_numbered_in_row_major_order(self):
        tile_map = np.array([[1, 1], [0, 1]], np.uint8)
        result = split(drawn(tile_map, TILE_A + TILE_B, bytes([0x01, 0x16, 0x2A])))
        assert result.tiles.tolist() == [[0, 0], [1, 0]]


def brute_force_tiles(picture, result, mirror):
    """The fewest distinct tiles over every colour order of the result's sets, each cell in
    its set, counted in plain Python."""
    height, width = picture.shape
    background = get_color(result.background)
    sets = [result.colors[k : k + 3] for k in range(0, len(result.colors), 3)]
    cells = []
    for r in range(height // 8):
        for c in range(width // 8):
            block = picture[8 * r : 8 * r + 8, 8 * c : 8 * c + 8].tolist()
            cells.append((int(result.sets[r, c]), block))

    def shapes(tile):
        images = {tile}
        if mirror:
            rows = [tile[8 * y : 8 * y + 8] for y in range(8)]
            images.add(tuple(v for row in rows for v in reversed(row)))
            images.add(tuple(v for row in reversed(rows) for v in row))
            images.add(tuple(v for row in reversed(rows) for v in reversed(row)))
        return min(images)

    best = None
    for orders in itertools.product(*[sorted(set(itertools.permutations(s))) for s in sets]):
        pixel_index = [{get_color(color): k + 1 for k, color in reversed(list(enumerate(order)))} for order in orders]
        seen = set()
        for s, block in cells:
            tile = tuple(0 if v in (0, background) else pixel_index[s][v] for row in block for v in row)
            seen.add(shapes(tile))
        best = len(seen) if best is None else min(best, len(seen))
    return best


def error(message):
    return pytest.raises(ValueError, match=re.escape(message))


def pixel_picture(row, column):
    picture = np.full((16, 24), get_color(0x01), np.uint32)
    picture[row, column] = 0xFF123456
    return picture


def area_picture(width):
    """Four colours in the area at columns 16 on, in two of its cells."""
    picture = np.full((16, width), get_color(BLACK), np.uint32)
    picture[0, 16:18] = [get_color(0x01), get_color(0x02)]
    picture[8, 16:18] = [get_color(0x03), get_color(0x04)]
    return picture


def five_colour_picture():
    picture = np.full((16, 24), get_color(BLACK), np.uint32)
    picture[8, 8:12] = [get_color(c) for c in (0x01, 0x02, 0x03, 0x04)]
    return picture


class TestErrors:
    @pytest.mark.parametrize("shape", [(8, 12), (12, 8), (0, 8), (8, 0), (7, 7)])
    def test_sides(self, shape):
        with error(f"picture has shape {shape}: both sides must be positive multiples of 8"):
            split(np.zeros(shape, np.uint32))

    @pytest.mark.parametrize(
        "value, text", [(0xFF123456, "0xFF123456"), (0x00545454, "0x00545454"), (0x80545454, "0x80545454")]
    )
    def test_not_a_palette_colour(self, value, text):
        picture = np.full((16, 24), get_color(0x01), np.uint32)
        picture[3, 17] = value
        picture[12, 2] = 0xFF000001  # later in the scan: not the one named
        with error(f"picture[3, 17] is {text}, not a palette colour"):
            split(picture)

    def test_not_a_palette_colour_in_a_view(self):
        picture = np.full((16, 24), get_color(0x01), np.uint32)
        picture[3, 17] = 0xFF123456
        with error("picture[17, 3] is 0xFF123456, not a palette colour"):
            split(picture.T)

    # Faults in one cell row, on either side of its middle (the vector scans take a row as
    # halves of four pixels): the leftmost is the one reported, as a pixel-by-pixel scan meets it.
    @pytest.mark.parametrize(
        "pixels, message",
        [
            ({13: 0xFF123456, 14: 0xFF654321}, "picture[3, 13] is 0xFF123456, not a palette colour"),
            ({14: 0xFF654321, 9: 0xFF123456}, "picture[3, 9] is 0xFF123456, not a palette colour"),
            ({13: 0x01, 9: 0x02, 14: 0x03, 10: 0x04, 15: 0xFF123456},
             "the cell at picture[0:8, 8:16] has more than four colours: 0x0F, 0x02, 0x04, 0x01, 0x03"),
            ({8: 0x01, 9: 0x02, 11: 0xFF123456, 13: 0x03, 15: 0x04}, "picture[3, 11] is 0xFF123456, not a palette colour"),
        ],
    )
    def test_first_fault_of_a_cell_row(self, pixels, message):
        picture = np.full((8, 16), get_color(BLACK), np.uint32)
        for column, value in pixels.items():
            picture[3, column] = get_color(value) if value < 64 else value
        with error(message):
            split(picture)

    def test_five_colours(self):
        with error("the cell at picture[8:16, 8:16] has more than four colours: 0x01, 0x02, 0x03, 0x04, 0x0F"):
            split(five_colour_picture())

    def test_four_colours_without_the_background(self):
        picture = np.full((8, 16), get_color(BLACK), np.uint32)
        picture[:, 8:] = get_color(0x01)
        picture[0, 8:11] = [get_color(0x02), get_color(0x03), get_color(0x04)]
        with error("the cell at picture[0:8, 8:16] has four colours (0x01, 0x02, 0x03, 0x04), none of them the background 0x0F"):
            split(picture, background=BLACK)

    def test_area_with_too_many_colours(self):
        picture = np.full((16, 32), get_color(BLACK), np.uint32)
        picture[0, 16] = get_color(0x01)
        picture[0, 24] = get_color(0x02)
        picture[8, 16:18] = [get_color(0x03), get_color(0x04)]
        with error("the area picture[0:16, 16:32] has 4 colours besides the background 0x0F (0x01, 0x02, 0x03, 0x04), "
                   "more than a colour set holds"):
            split(picture, area=2)

    def test_area_clipped_to_the_picture(self):
        picture = np.full((16, 24), get_color(BLACK), np.uint32)
        picture[0, 16:18] = [get_color(0x01), get_color(0x02)]
        picture[8, 16:18] = [get_color(0x03), get_color(0x04)]
        with error("the area picture[0:16, 16:24] has 4 colours besides the background 0x0F (0x01, 0x02, 0x03, 0x04), "
                   "more than a colour set holds"):
            split(picture, area=2)

    def test_colours_in_no_given_set(self):
        picture = np.full((8, 16), get_color(BLACK), np.uint32)
        picture[0, 8:10] = [get_color(0x01), get_color(0x04)]
        with error("the cell at picture[0:8, 8:16] has colours 0x01, 0x04 besides the background 0x0F, "
                   "which no colour set of colors holds"):
            split(picture, colors=bytes([0x01, 0x02, 0x03, 0x04, 0x05, 0x06]), background=BLACK)

    def test_area_in_no_given_set(self):
        picture = np.full((16, 16), get_color(BLACK), np.uint32)
        picture[0, 0] = get_color(0x01)
        picture[8, 8] = get_color(0x04)
        with error("the area picture[0:16, 0:16] has colours 0x01, 0x04 besides the background 0x0F, "
                   "which no colour set of colors holds"):
            split(picture, colors=bytes([0x01, 0x02, 0x03, 0x04, 0x05, 0x06]), area=2)

    def test_too_many_sets(self):
        picture = np.full((8, 24), get_color(BLACK), np.uint32)
        for k in range(3):
            picture[0, 8 * k : 8 * k + 3] = [get_color(0x01 + 3 * k + j) for j in range(3)]
        with error("the picture needs 3 colour sets, more than max_sets (2)"):
            split(picture, max_sets=2)
        assert len(split(picture, max_sets=3).colors) == 9

    def test_more_sets_than_a_map_numbers(self):
        # 257 distinct three-colour cells.
        colors = [c for c in DISTINCT if c < 0x30][:14]
        triples = [(a, b, c) for i, a in enumerate(colors) for j, b in enumerate(colors[i + 1 :]) for c in colors[i + j + 2 :]]
        picture = np.full((8, 8 * 257), get_color(BLACK), np.uint32)
        for k, triple in enumerate(triples[:257]):
            picture[0, 8 * k : 8 * k + 3] = [get_color(c) for c in triple]
        with error("the picture needs more than 256 colour sets, more than a map can number (256)"):
            split(picture)

    def test_too_many_given_sets(self):
        picture = np.full((8, 8), get_color(BLACK), np.uint32)
        with error("colors holds 2 colour sets, more than max_sets (1)"):
            split(picture, colors=bytes(6), max_sets=1)
        with error("colors holds 257 colour sets, more than a map can number (256)"):
            split(picture, colors=bytes(3 * 257))

    def test_too_many_tiles(self):
        picture = drawn(np.array([[0, 1, 0]], np.uint8), TILE_A + TILE_B, bytes([0x01, 0x16, 0x2A]))
        with error("the picture needs 2 tiles, more than max_tiles (1)"):
            split(picture, max_tiles=1)
        with error("the picture needs 3 tiles, more than max_tiles (2)"):
            split(picture, max_tiles=2, sheet=True)
        assert tile_count(split(picture, max_tiles=2)) == 2
        with error("the picture needs 1 tile, more than max_tiles (0)"):
            split(np.zeros((8, 8), np.uint32), max_tiles=0)
        with error("the picture needs 1 colour set, more than max_sets (0)"):
            split(np.zeros((8, 8), np.uint32), max_sets=0)

    def test_more_tiles_than_a_map_numbers(self):
        # 65537 random tiles (distinct, as the assertion checks) and the empty tile of the
        # transparent cells below the last one.
        rom = random_bank(65537, np.random.default_rng(5))
        assert len({rom[k : k + 16] for k in range(0, len(rom), 16)} - {bytes(16)}) == 65537
        picture = np.zeros((2048, 2056), np.uint32)
        colors = bytes([0x01, 0x16, 0x2A])
        draw_map(rom, np.arange(65536, dtype=np.uint16).reshape(256, 256), colors, picture)
        draw_map(rom, np.zeros((1, 1), np.uint8), colors, picture, at=(0, 2048), base=16 * 65536)
        with error("the picture needs 65538 tiles, more than a map can number (65536)"):
            split(picture)

    @pytest.mark.parametrize(
        "kwargs, message",
        [
            ({"background": 64}, "background is 64, not a palette index (0 to 63)"),
            ({"background": -1}, "background is -1, not a palette index (0 to 63)"),
            ({"area": 3}, "area must be 1 or 2, not 3"),
            ({"area": 0}, "area must be 1 or 2, not 0"),
            ({"max_tiles": -1}, "max_tiles must not be negative (got -1)"),
            ({"max_sets": -5}, "max_sets must not be negative (got -5)"),
            ({"colors": bytes(4)}, "colors holds 4 bytes, not a whole number of colour sets (3 bytes each)"),
            ({"colors": b""}, "colors holds no colour set"),
            ({"colors": bytes([1, 2, 3, 4, 64, 5])}, "colors[4] is 64, not a palette index (0 to 63)"),
            ({"palette": np.ones(63, np.uint32)}, "palette must be a one-dimensional array of 64 uint32, not 63 uint32"),
            ({"palette": np.ones(64, np.int32)}, "palette must be a one-dimensional array of 64 uint32, not 64 int32"),
            ({"palette": np.ones(64, ">u4")}, "palette must be a one-dimensional array of 64 uint32, not 64 big-endian uint32"),
            ({"palette": np.ones((8, 8), np.uint32)},
             "palette must be a one-dimensional array of 64 uint32, not a 2-dimensional array of uint32"),
            ({"palette": np.arange(64, dtype=np.uint32)},
             "palette[0] is 0, the transparent pixel: a picture is matched against 64 non-zero pixel values"),
        ],
    )
    def test_arguments(self, kwargs, message):
        with error(message):
            split(np.full((8, 8), get_color(1), np.uint32), **kwargs)

    @pytest.mark.parametrize(
        "picture, error_type, message",
        [
            (np.zeros((8, 8), np.int32), ValueError, "Buffer dtype mismatch, expected 'uint32_t' but got 'int'"),
            (np.zeros(64, np.uint32), ValueError, "Buffer has wrong number of dimensions (expected 2, got 1)"),
            ([[0] * 8] * 8, TypeError, "Argument 'picture' has incorrect type (expected numpy.ndarray, got list)"),
        ],
    )
    def test_picture_kinds(self, picture, error_type, message):
        with pytest.raises(error_type, match=re.escape(message)):
            split(picture)

    @pytest.mark.parametrize(
        "make, kwargs, place, template, limited",
        [
            (lambda: pixel_picture(3, 17), {}, (3, 17, 4, 18), "{place} is 0xFF123456, not a palette colour", None),
            (five_colour_picture, {}, (8, 8, 16, 16),
             "the cell at {place} has more than four colours: 0x01, 0x02, 0x03, 0x04, 0x0F", None),
            (lambda: area_picture(24), {"area": 2}, (0, 16, 16, 24), "the area {place} has 4 colours besides the "
             "background 0x0F (0x01, 0x02, 0x03, 0x04), more than a colour set holds", None),
            (lambda: area_picture(32), {"colors": bytes([0x01, 0x02, 0x03]), "area": 2}, (0, 16, 16, 32),
             "the area {place} has colours 0x01, 0x02, 0x03, 0x04 besides the background 0x0F, which no colour set "
             "of {colors} holds", None),
            (five_colour_picture, {"max_tiles": 0}, None, None, ("tiles", 2, 0)),
        ],
    )
    def test_split_errors_carry_their_parts(self, make, kwargs, place, template, limited):
        picture = make()
        if template is None:
            picture[8, 11] = get_color(0x0D)  # four colours: a picture that splits, into 2 tiles
        with pytest.raises(SplitError) as caught:
            split(picture, **kwargs)
        error = caught.value
        assert isinstance(error, ValueError) and error.place == place
        assert (error.limited, error.needed, error.limit) == (limited or (None, None, None))
        if template is not None:
            assert error.template == template
            top, left, bottom, right = place
            shown = f"picture[{top}, {left}]" if (bottom - top, right - left) == (1, 1) else \
                f"picture[{top}:{bottom}, {left}:{right}]"
            assert str(error) == template.format(place=shown, colors="colors")
        else:
            assert str(error) == error.template == "the picture needs 2 tiles, more than max_tiles (0)"

    def test_picture_read_after_the_flags(self):
        # mirror's __bool__ runs before the picture is read: the result is of what it left.
        picture = np.full((8, 8), get_color(0x01), np.uint32)

        class Flag:
            def __bool__(self):
                picture[...] = get_color(0x16)
                return True

        assert split(picture, mirror=Flag()).background == 0x16

    @pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                        reason="AddressSanitizer's operator new aborts where it would throw std::bad_alloc")
    def test_picture_too_large_for_memory(self):
        # A broadcast view takes no memory itself; its cells' colours take 40 bytes a cell,
        # more than any memory holds.
        picture = np.broadcast_to(np.zeros((1, 1), np.uint32), (8 * 2**22, 8 * 2**22))
        cells = 2**44
        message = (f"split needs {40 * cells} bytes for the colours and pixel masks of the picture's {cells} "
                   "cells, more than could be allocated")
        with pytest.raises(MemoryError, match=re.escape(message)):
            split(picture)

    def test_keyword_only(self):
        with pytest.raises(TypeError, match=re.escape("split() takes exactly 1 positional argument (2 given)")):
            split(np.zeros((8, 8), np.uint32), b"\x01\x02\x03")

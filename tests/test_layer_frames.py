"""draw_map's frame options (per-row offsets, wrap, background, palette, coverage, uint8
destinations) against the pixel-by-pixel reference, on every destination layout."""

import re
import sys

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference
from layer_views import KINDS, bank, view_of
from pixmural.layers import draw_map
from pixmural.tilepx import get_color

COLORS = bytes([0x0D, 0x16, 0x27, 0x30, 0x01, 0x21, 0x11, 0x2A, 0x3F])


def both_ways(rom, tiles, destination, coverage=None, **keywords):
    """draw_map and the reference on copies; the two results (destination, coverage) each."""
    ours, theirs = destination, destination.copy()
    ours_coverage = coverage
    theirs_coverage = None if coverage is None else coverage.copy()
    draw_map(rom, tiles, COLORS, ours, coverage=ours_coverage, **keywords)
    reference.draw_map(rom, tiles, COLORS, theirs, coverage=theirs_coverage, **keywords)
    return (ours, theirs), (ours_coverage, theirs_coverage)


@settings(max_examples=200, deadline=None)
@given(
    shape=st.tuples(st.integers(0, 6), st.integers(0, 6)),
    size=st.tuples(st.integers(0, 40), st.integers(0, 44)),
    kind=st.sampled_from(KINDS),
    coverage_kind=st.sampled_from([None, *KINDS]),
    coverage_bool=st.booleans(),
    indexed=st.booleans(),
    per_row=st.tuples(st.booleans(), st.booleans()),
    wrap=st.booleans(),
    background=st.one_of(st.none(), st.integers(0, 63)),
    with_palette=st.booleans(),
    wide=st.booleans(),
    with_sets=st.booleans(),
    with_flips=st.booleans(),
    seed=st.integers(0, 2**32 - 1),
)
def test_draw_map_options_are_the_reference(shape, size, kind, coverage_kind, coverage_bool, indexed, per_row,
                                            wrap, background, with_palette, wide, with_sets, with_flips, seed):
    generator = np.random.default_rng(seed)
    rom = bank(40, seed % 7)
    tiles = generator.integers(0, 40, shape, dtype=np.uint16 if wide else np.uint8)
    sets = generator.integers(0, 3, shape, dtype=np.uint8) if with_sets else None
    flips = generator.integers(0, 4, shape, dtype=np.uint8) if with_flips else None
    at = tuple(
        generator.integers(-70, 70, size[0]) if row_wise else int(generator.integers(-70, 70))
        for row_wise in per_row
    )
    dtype = np.uint8 if indexed else np.uint32
    destination = view_of(generator.integers(0, 256 if indexed else 2**32, size, dtype=dtype), kind)
    coverage = None
    if coverage_kind is not None:
        coverage = view_of(generator.integers(0, 2, size).astype(bool if coverage_bool else np.uint8), coverage_kind)
    palette = generator.integers(0, 2**32, 64, dtype=np.uint32)[::-1] if with_palette and not indexed else None
    (ours, theirs), (covered, expected_covered) = both_ways(
        rom, tiles, destination, coverage, sets=sets, flips=flips, at=at, wrap=wrap, background=background,
        palette=palette)
    assert (ours == theirs).all()
    if coverage is not None:
        assert (covered == expected_covered).all()


@pytest.mark.parametrize("indexed", [False, True])
@pytest.mark.parametrize(
    "at",
    [
        (2**63 - 1, -(2**63)),
        (-(2**63), 2**63 - 1),
        (np.array([2**63 - 1, -(2**63)] * 8, np.int64), np.array([-(2**63)] * 16, np.int64)),
        (np.full(16, 2**63 - 1, np.uint64), np.arange(16, dtype=np.int8)),
        (-(2**62) - 5, np.array([2**62 + k for k in range(16)], np.int64)),
    ],
)
def test_wrapped_offsets_of_any_64_bit_value_are_taken_modulo_the_map(at, indexed):
    generator = np.random.default_rng(3)
    rom = bank(16, 3)
    tiles = generator.integers(0, 16, (3, 5), dtype=np.uint8)
    destination = np.zeros((16, 50), np.uint8 if indexed else np.uint32)
    (ours, theirs), _ = both_ways(rom, tiles, destination, wrap=True, at=at, background=7)
    assert (ours == theirs).all()


WAVE = -(np.arange(50) // 3) + 7 * (np.arange(50) % 5 == 0)  # smooth, with jumps


@pytest.mark.parametrize("indexed", [False, True])
@pytest.mark.parametrize("background", [None, 0x0F])
@pytest.mark.parametrize("covered", [False, True])
@pytest.mark.parametrize("wrap", [False, True])
@pytest.mark.parametrize("at", [(0, 0), (-5, -13), (3, WAVE), (WAVE, 29)], ids=["aligned", "cut", "wave", "rows"])
def test_frames_many_cells_wide_are_the_reference(indexed, background, covered, wrap, at):
    """Destinations many cells wide, where whole cells are drawn several at a time and rows of a
    cell row together."""
    generator = np.random.default_rng(3)
    rom = bank(40, 1)
    tiles = generator.integers(0, 40, (9, 11), dtype=np.uint8)
    sets = generator.integers(0, 3, tiles.shape, dtype=np.uint8)
    flips = generator.integers(0, 4, tiles.shape, dtype=np.uint8)
    destination = generator.integers(0, 256 if indexed else 2**32, (50, 100), dtype=np.uint8 if indexed else np.uint32)
    coverage = generator.integers(0, 2, destination.shape, dtype=np.uint8) if covered else None
    (ours, theirs), (covered_ours, covered_theirs) = both_ways(
        rom, tiles, destination, coverage, sets=sets, flips=flips, at=at, wrap=wrap, background=background)
    assert (ours == theirs).all()
    if covered:
        assert (covered_ours == covered_theirs).all()


@pytest.mark.parametrize("width", [8, 12, 16, 17, 23, 40])
@pytest.mark.parametrize("column", range(-7, 8))
@pytest.mark.parametrize("keywords", [
    {"wrap": True},
    {"wrap": True, "background": 0x0F},
    {"background": 0x0F},
    {"palette": np.arange(64, dtype=np.uint32) | 0x80000000},
], ids=["wrap", "wrap-background", "background", "palette"])
@pytest.mark.parametrize("covered", [False, True])
@pytest.mark.parametrize("row", [0, -3])
def test_cells_cut_by_the_side_edges_are_the_reference(width, column, keywords, covered, row):
    """Cells cut by the left and right edges, beside inner cells or not, in lines of whole rows
    and in lines cut by the top or bottom edge (21 rows: one of the two at either row)."""
    generator = np.random.default_rng(width * 100 + column)
    rom = bank(40, 2)
    tiles = generator.integers(0, 40, (3, 4), dtype=np.uint8)
    sets = generator.integers(0, 3, tiles.shape, dtype=np.uint8)
    destination = generator.integers(0, 2**32, (21, width), dtype=np.uint32)
    coverage = generator.integers(0, 2, destination.shape, dtype=np.uint8) if covered else None
    (ours, theirs), (covered_ours, covered_theirs) = both_ways(
        rom, tiles, destination, coverage, sets=sets, at=(row, column), **keywords)
    assert (ours == theirs).all()
    if covered:
        assert (covered_ours == covered_theirs).all()


@pytest.mark.parametrize("width", [256, 264, 520])
@pytest.mark.parametrize("column", [-1, -5, -7])
@pytest.mark.parametrize("keywords", [
    {},
    {"background": 0x0F},
    {"palette": np.arange(64, dtype=np.uint32) * 0x01020301},
], ids=["opaque", "background", "palette"])
def test_wide_lines_of_cut_cells_with_coverage_are_the_reference(width, column, keywords):
    """Lines tens of cells wide, a cut cell at either side and the map's columns repeated many
    times along them, with coverage: inner cells drawn four at a time and one by one."""
    generator = np.random.default_rng(width + column)
    rom = bank(40, 4)
    tiles = generator.integers(0, 40, (3, 5), dtype=np.uint8)
    sets = generator.integers(0, 3, tiles.shape, dtype=np.uint8)
    flips = generator.integers(0, 4, tiles.shape, dtype=np.uint8)
    destination = generator.integers(0, 2**32, (20, width), dtype=np.uint32)
    coverage = generator.integers(0, 2, destination.shape, dtype=np.uint8)
    (ours, theirs), (covered_ours, covered_theirs) = both_ways(
        rom, tiles, destination, coverage, sets=sets, flips=flips, at=(-3, column), wrap=True, **keywords)
    assert (ours == theirs).all()
    assert (covered_ours == covered_theirs).all()


@pytest.mark.parametrize("keywords", [
    {"wrap": True},
    {"wrap": True, "background": 0x21, "at": (3, -5)},
    {"background": 0x0F, "at": (-2, 4)},
    {"palette": np.arange(64, dtype=np.uint32) | 0xFF000000},
])
def test_sets_anywhere_among_the_256_get_their_own_values(keywords):
    # Sets on both sides of each group of eight the frame path goes through together.
    generator = np.random.default_rng(5)
    colors = bytes(generator.integers(0, 64, 3 * 256, dtype=np.uint8))
    rom = bank(40, 3)
    tiles = generator.integers(1, 40, (6, 9), dtype=np.uint8)
    sets = np.array([0, 7, 8, 9, 15, 16, 63, 64, 127, 128, 200, 247, 248, 254, 255] * 4, np.uint8)[:54].reshape(6, 9)
    ours = generator.integers(0, 2**32, (40, 64), dtype=np.uint32)
    theirs = ours.copy()
    draw_map(rom, tiles, colors, ours, sets=sets, **keywords)
    reference.draw_map(rom, tiles, colors, theirs, sets=sets, **keywords)
    assert (ours == theirs).all()


def test_wrap_repeats_the_map_over_every_pixel():
    rom = bank(4, 1)
    tiles = np.array([[0, 1], [2, 3]], np.uint8)
    once = np.zeros((16, 16), np.uint32)
    draw_map(rom, tiles, COLORS, once, background=4)
    repeated = np.zeros((40, 56), np.uint32)
    draw_map(rom, tiles, COLORS, repeated, wrap=True, at=(-3, 5), background=4)
    assert (repeated == np.roll(np.tile(once, (3, 4)), (-3, 5), axis=(0, 1))[:40, :56]).all()


def test_per_row_offsets_place_each_row_on_its_own():
    rom = bank(8, 2)
    tiles = np.arange(8, dtype=np.uint8).reshape(2, 4)
    whole = np.zeros((16, 32), np.uint32)
    draw_map(rom, tiles, COLORS, whole)
    shifted = np.zeros((16, 32), np.uint32)
    columns = np.arange(16) - 8
    draw_map(rom, tiles, COLORS, shifted, at=(0, columns))
    for y in range(16):
        row = np.zeros(32, np.uint32)
        start = columns[y]
        row[max(start, 0) : 32 + min(start, 0)] = whole[y, max(-start, 0) : 32 - max(start, 0)]
        assert (shifted[y] == row).all()


def test_a_palette_of_indices_is_the_frame_in_that_palette():
    """palette[frame] of a uint8 frame is the frame drawn with that palette, 0 alpha included."""
    generator = np.random.default_rng(9)
    rom = bank(20, 4)
    tiles = generator.integers(0, 20, (4, 6), dtype=np.uint8)
    sets = generator.integers(0, 3, (4, 6), dtype=np.uint8)
    palette = generator.integers(0, 2**32, 64, dtype=np.uint32)
    palette[::3] &= 0x00FFFFFF  # transparent and half-transparent entries are drawn as they are
    indexed = np.zeros((32, 48), np.uint8)
    draw_map(rom, tiles, COLORS, indexed, sets=sets, wrap=True, background=0x21, at=(5, -3))
    pixels = np.zeros((32, 48), np.uint32)
    draw_map(rom, tiles, COLORS, pixels, sets=sets, wrap=True, background=0x21, at=(5, -3), palette=palette)
    assert (palette[indexed] == pixels).all()
    default = np.zeros((32, 48), np.uint32)
    draw_map(rom, tiles, COLORS, default, sets=sets, wrap=True, background=0x21, at=(5, -3))
    assert (default == np.array([get_color(k) for k in range(64)], np.uint32)[indexed]).all()


def test_background_writes_every_pixel_the_map_reaches_and_coverage_marks_colour_indices():
    rom = bytes([0x80] + [0] * 15)  # pixel (0, 0) colour index 1, the rest 0
    destination = np.full((10, 10), 0x12345678, np.uint32)
    coverage = np.full((10, 10), 9, np.uint8)
    draw_map(rom, np.zeros((1, 1), np.uint8), COLORS, destination, at=(1, 1), background=0x30, coverage=coverage)
    assert destination[1, 1] == get_color(0x0D)
    assert (destination[1:9, 1:9][1:, :] == get_color(0x30)).all()
    assert (destination[0, :] == 0x12345678).all() and (destination[:, 9] == 0x12345678).all()
    expected = np.full((10, 10), 9, np.uint8)
    expected[1:9, 1:9] = 0
    expected[1, 1] = 1
    assert (coverage == expected).all()


def test_inputs_sharing_memory_with_the_destination_or_coverage_are_read_as_at_the_call():
    generator = np.random.default_rng(5)
    memory = generator.integers(0, 256, (80, 64), dtype=np.uint8)
    memory[:4, :6] %= 16  # tiles, in the destination
    memory[4:8, :6] %= 4  # flips, in the destination
    memory[40:44, :6] %= 3  # sets, in the coverage
    rom = bank(16, 6)
    before = memory.copy()
    expected, expected_coverage = before[:40].copy(), before[40:].copy()
    reference.draw_map(rom, before[:4, :6], COLORS, expected, flips=before[4:8, :6], sets=before[40:44, :6],
                       wrap=True, at=(3, before[50, :40]), coverage=expected_coverage)
    draw_map(rom, memory[:4, :6], COLORS, memory[:40], flips=memory[4:8, :6], sets=memory[40:44, :6], wrap=True,
             at=(3, memory[50, :40]), coverage=memory[40:])
    assert (memory[:40] == expected).all() and (memory[40:] == expected_coverage).all()
    # A uint16 map's rom in the destination's memory too.
    pixels = generator.integers(0, 2**32, (24, 24), dtype=np.uint32)
    rom_view = pixels.view(np.uint8).reshape(-1)[: 16 * 16]
    tiles = generator.integers(0, 16, (2, 2), dtype=np.uint16)
    expected = pixels.copy()
    reference.draw_map(bytes(rom_view), tiles, COLORS, expected, wrap=True, background=1)
    draw_map(rom_view, tiles, COLORS, pixels, wrap=True, background=1)
    assert (pixels == expected).all()


def test_an_empty_map_reaches_nothing():
    destination = np.full((8, 8), 3, np.uint32)
    coverage = np.full((8, 8), 3, np.uint8)
    draw_map(bank(1), np.zeros((0, 4), np.uint8), COLORS, destination, wrap=True, background=1, coverage=coverage)
    assert (destination == 3).all() and (coverage == 3).all()


def read_only(array):
    array.flags.writeable = False
    return array


FRAME = (16, 24)
BAD_OPTIONS = [
    ({"at": (np.zeros(15, np.int64), 0)}, ValueError,
     "at[0] has 15 offsets, but the destination has 16 rows: one offset per row is needed"),
    ({"at": (0, np.zeros((16, 1), np.int64))}, ValueError,
     "at[1] must be an int or a one-dimensional array of one offset per destination row, not a 2-dimensional array"),
    ({"at": (0, np.zeros(16))}, TypeError, "at[1] must be an array of integers, not float64"),
    ({"at": (0, np.zeros(16, bool))}, TypeError, "at[1] must be an array of integers, not bool"),
    ({"at": (np.full(16, 2**63, np.uint64), 0)}, OverflowError, "at[0][0] does not fit in 64 bits"),
    ({"background": 64}, ValueError, "background must be a palette index (0 to 63), not 64"),
    ({"background": -1}, ValueError, "background must be a palette index (0 to 63), not -1"),
    ({"palette": np.zeros(63, np.uint32)}, ValueError, "palette must be a one-dimensional array of 64 uint32, not 63 uint32"),
    ({"palette": np.zeros(64, np.int32)}, ValueError, "palette must be a one-dimensional array of 64 uint32, not 64 int32"),
    ({"palette": np.zeros(64, ">u4")}, ValueError,
     "palette must be a one-dimensional array of 64 uint32, not 64 big-endian uint32"),
    ({"palette": np.zeros((8, 8), np.uint32)}, ValueError,
     "palette must be a one-dimensional array of 64 uint32, not a 2-dimensional array of uint32"),
    ({"palette": [0] * 64}, TypeError, "Argument 'palette' has incorrect type (expected numpy.ndarray, got list)"),
    ({"coverage": np.zeros((16, 23), np.uint8)}, ValueError,
     "coverage has shape (16, 23), but destination has shape (16, 24)"),
    ({"coverage": np.zeros(FRAME, np.int8)}, ValueError, "coverage must be an array of uint8 or bool, not int8"),
    ({"coverage": np.zeros(16 * 24, np.uint8)}, ValueError, "coverage must have 2 dimensions, not 1"),
    ({"coverage": read_only(np.zeros(FRAME, np.uint8))}, ValueError, "coverage is read-only"),
]


@pytest.mark.parametrize("keywords, error, message", BAD_OPTIONS)
def test_bad_options_are_refused_and_nothing_is_drawn(keywords, error, message):
    destination = np.full(FRAME, 5, np.uint32)
    tiles = np.zeros((2, 3), np.uint8)
    with pytest.raises(error, match=re.escape(message)):
        draw_map(bank(1), tiles, COLORS, destination, **keywords)
    assert (destination == 5).all()


@pytest.mark.parametrize(
    "destination, keywords, message",
    [
        (np.zeros(FRAME, np.uint8), {"palette": np.zeros(64, np.uint32)},
         "palette must be None for a uint8 destination, which gets palette indices"),
        (read_only(np.zeros(FRAME, np.uint8)), {}, "destination is read-only"),
        (np.zeros(FRAME, np.uint8), {"flips": np.full((2, 3), 4, np.uint8)},
         "flips[0, 0] is 4: only bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set"),
    ],
)
def test_bad_uint8_destinations_are_refused_and_nothing_is_drawn(destination, keywords, message):
    before = destination.copy()
    with pytest.raises(ValueError, match=re.escape(message)):
        draw_map(bank(1), np.zeros((2, 3), np.uint8), COLORS, destination, wrap=True, **keywords)
    assert (destination == before).all()


def test_a_bad_cell_with_coverage_changes_neither_array():
    destination = np.full(FRAME, 5, np.uint32)
    coverage = np.full(FRAME, 5, np.uint8)
    tiles = np.array([[0, 1]], np.uint8)
    with pytest.raises(IndexError, match=re.escape("tiles[0, 1] is tile 1, which needs rom bytes 16 to 31, but rom holds 16 bytes")):
        draw_map(bank(1), tiles, COLORS, destination, coverage=coverage, wrap=True, at=(np.zeros(16, np.int8), 0))
    assert (destination == 5).all() and (coverage == 5).all()


class ResizingIndex:
    """A background whose __index__ resizes an array in place (refcheck=False moves its memory)."""

    def __init__(self, array, size, value):
        self.array, self.size, self.value = array, size, value

    def __index__(self):
        self.array.resize(self.size, refcheck=False)
        self.array[...] = 3
        return self.value


def test_offsets_are_read_after_the_python_code_the_call_runs():
    offsets = np.zeros(4, np.int64)
    destination = np.zeros((16, 16), np.uint32)
    rom, tiles = bank(4, 2), np.arange(4, dtype=np.uint8).reshape(2, 2)
    draw_map(rom, tiles, COLORS, destination, at=(0, offsets), background=ResizingIndex(offsets, 16, 5))
    expected = np.zeros((16, 16), np.uint32)
    reference.draw_map(rom, tiles, COLORS, expected, at=(0, np.full(16, 3)), background=5)
    assert (destination == expected).all()


def test_the_arrays_of_a_call_keep_their_references():
    offsets, palette, coverage = np.arange(16), np.zeros(64, np.uint32), np.zeros((16, 16), np.uint8)
    destination = np.zeros((16, 16), np.uint32)
    before = [sys.getrefcount(a) for a in (offsets, palette, coverage, destination)]
    for _ in range(500):
        draw_map(bank(1), np.zeros((2, 2), np.uint8), COLORS, destination, at=(offsets, offsets), wrap=True,
                 palette=palette, coverage=coverage)
        with pytest.raises(ValueError, match=re.escape("at[0] has 3 offsets, but the destination has 16 rows")):
            draw_map(bank(1), np.zeros((2, 2), np.uint8), COLORS, destination, at=(offsets[:3], 0))
    assert [sys.getrefcount(a) for a in (offsets, palette, coverage, destination)] == before

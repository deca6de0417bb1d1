"""blit: clipped, transparent copy of one pixel array onto another."""

import re

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference
from helpers import Integer
from pixmural.tilepx import blit, get_color, render_tile

SENTINEL = 0x12345678


@pytest.fixture
def source():
    """A 4x5 source with distinct non-zero pixels and one transparent pixel."""
    pixels = np.arange(1, 21, dtype=np.uint32).reshape(4, 5)
    pixels[1, 2] = 0
    return pixels


def expected_blit(source, destination, coordinate):
    expected = destination.copy()
    reference.blit(source, expected, coordinate)
    return expected


@pytest.mark.parametrize(
    "coordinate",
    [
        (0, 0), (1, 0), (0, 1), (3, 4), (-2, -3), (-3, 2), (2, -4),
        (5, 6), (6, 0), (0, 7), (9, 9), (-4, 0), (0, -5), (-100, -100), (100, 100),
        (-(2**31), -(2**31)), (2**31 - 1, 2**31 - 1), (-(2**31), 0), (0, 2**31 - 1),
    ],
)
def test_offsets_clip_on_every_side(source, coordinate):
    destination = np.full((6, 7), SENTINEL, np.uint32)
    expected = expected_blit(source, destination, coordinate)
    blit(source, destination, coordinate)
    assert (destination == expected).all()


def test_source_larger_than_destination_is_clipped_on_all_sides():
    source = np.arange(1, 101, dtype=np.uint32).reshape(10, 10)
    destination = np.zeros((4, 3), np.uint32)
    blit(source, destination, (-2, -5))
    assert (destination == source[2:6, 5:8]).all()


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0, 0)])
def test_empty_source_copies_nothing(shape):
    destination = np.full((4, 4), SENTINEL, np.uint32)
    blit(np.zeros(shape, np.uint32), destination, (0, 0))
    assert (destination == SENTINEL).all()


def test_only_zero_is_transparent():
    values = [0, 0xFF000000, 0x00000001, 0x80FFFFFF, 0x00FFFFFF]
    source = np.array([values], np.uint32)
    destination = np.full((1, 5), SENTINEL, np.uint32)
    blit(source, destination, (0, 0))
    assert destination.tolist() == [[SENTINEL, *values[1:]]]


@pytest.mark.parametrize(
    "coordinate",
    [
        [1, 2], (1, 2, "never read"), {0: 1, 1: 2}, np.array([1, 2]), np.array([1, 2], np.uint8),
        (1.9, 2.5), (np.int32(1), np.float64(2.7)), (Integer(1), Integer(2)), (True, 2),
    ],
    ids=["list", "tuple-of-three", "dict", "array", "uint8-array", "floats", "numpy-scalars", "__int__", "bool"],
)
def test_coordinate_forms_behave_as_the_integer_tuple(source, coordinate):
    destination = np.zeros((6, 7), np.uint32)
    blit(source, destination, coordinate)
    assert (destination == expected_blit(source, np.zeros((6, 7), np.uint32), (1, 2))).all()


@pytest.mark.parametrize(
    "coordinate, error, message",
    [
        ((1,), IndexError, "tuple index out of range"),
        ([], IndexError, "list index out of range"),
        ({0: 1}, KeyError, "1"),
        (("1", 0), TypeError, "an integer is required"),
        ((0, None), TypeError, "an integer is required"),
        ((2**31, 0), OverflowError, "signed integer is greater than maximum"),
        ((0, -(2**31) - 1), OverflowError, "signed integer is less than minimum"),
        ((2**64, 0), OverflowError, "Python int too large to convert to C long"),
        (5, TypeError, "'int' object is not subscriptable"),
        (None, TypeError, "'NoneType' object is not subscriptable"),
    ],
)
def test_coordinate_errors(source, coordinate, error, message):
    destination = np.full((6, 7), SENTINEL, np.uint32)
    with pytest.raises(error, match=re.escape(message)):
        blit(source, destination, coordinate)
    assert (destination == SENTINEL).all()


GOOD, WRONG_DTYPE, READ_ONLY = np.zeros((2, 2), np.uint32), np.zeros((2, 2), np.int32), np.zeros((2, 2), np.uint32)
READ_ONLY.flags.writeable = False


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ((None, None, None), TypeError, "Argument 'source' has incorrect type (expected numpy.ndarray, got NoneType)"),
        ((GOOD, None, None), TypeError, "Argument 'destination' has incorrect type (expected numpy.ndarray, got NoneType)"),
        ((WRONG_DTYPE, [], None), TypeError, "Argument 'destination' has incorrect type"),
        ((WRONG_DTYPE, READ_ONLY, None), ValueError, "Buffer dtype mismatch, expected 'uint32_t' but got 'int'"),
        ((GOOD, READ_ONLY, None), ValueError, "buffer source array is read-only"),
        ((GOOD, GOOD, None), TypeError, "'NoneType' object is not subscriptable"),
    ],
    ids=["source type", "destination type", "types before views", "source view", "destination view", "coordinate"],
)
def test_errors_come_in_order_source_destination_views_then_coordinate(arguments, error, message):
    with pytest.raises(error, match=re.escape(message)):
        blit(*arguments)


def test_same_array_at_zero_is_unchanged_and_one_row_down_smears(source):
    unchanged = source.copy()
    blit(unchanged, unchanged, (0, 0))
    assert (unchanged == source).all()
    smeared = np.zeros((4, 3), np.uint32)
    smeared[0] = [7, 0, 9]
    smeared[2, 1] = 5
    blit(smeared, smeared, (1, 0))
    assert smeared.tolist() == [[7, 0, 9], [7, 0, 9], [7, 5, 9], [7, 5, 9]]


def test_python_code_in_the_coordinate_may_reallocate_the_arrays():
    source = np.ones((4, 4), np.uint32)
    destination = np.zeros((4, 4), np.uint32)

    class Reallocating:
        def __int__(self):
            # resize(refcheck=False) frees the old memory even while a view of it is exported.
            source.resize((64, 64), refcheck=False)
            destination.resize((2, 2), refcheck=False)
            source[:] = 3
            return 0

    blit(source, destination, (Reallocating(), 0))
    assert destination.tolist() == [[3, 3], [3, 3]]


def test_python_buffer_export_of_the_destination_may_reallocate_the_source():
    source = np.full((4, 4), 7, np.uint32)

    class Exporter(np.ndarray):
        def __buffer__(self, flags):
            source.resize((1, 1), refcheck=False)
            return super().__buffer__(flags)

    destination = np.zeros((4, 4), np.uint32).view(Exporter)
    blit(source, destination, (0, 0))
    # The destination's view is taken first, so the source is seen at its new size.
    assert np.asarray(destination).tolist() == [[7, 0, 0, 0]] + [[0] * 4] * 3


def test_rendered_tile_blits_with_colour_index_0_transparent():
    rom = bytes([0x0F] * 8 + [0x00] * 8)  # left half colour index 0, right half index 1
    tile = np.zeros((8, 8), np.uint32)
    render_tile(rom, 0, bytes([0x0D, 0, 0]), tile)  # index 1 is opaque black
    canvas = np.full((16, 16), SENTINEL, np.uint32)
    blit(tile, canvas, (4, 4))
    assert (canvas[4:12, 4:8] == SENTINEL).all()
    assert (canvas[4:12, 8:12] == get_color(0x0D)).all()
    canvas[4:12, 4:12] = SENTINEL
    assert (canvas == SENTINEL).all()


def _view(base, spec):
    """A view of `base` chosen by (row start, column start, rows, columns, row step, column step, transpose)."""
    row, column, rows, columns, row_step, column_step, transpose = spec
    view = base[row::row_step, column::column_step][:rows, :columns]
    return view.T if transpose else view


views = st.tuples(
    st.integers(0, 5), st.integers(0, 5), st.integers(0, 9), st.integers(0, 9),
    st.sampled_from([1, 2, -1]), st.sampled_from([1, 3, -1]), st.booleans(),
)


@settings(max_examples=300, deadline=None)
@given(
    source_spec=views,
    destination_spec=views,
    shared=st.booleans(),
    coordinate=st.tuples(st.integers(-12, 12), st.integers(-12, 12)),
    seed=st.integers(0, 2**32 - 1),
)
def test_matches_the_reference_blit_on_any_views_shared_or_not(source_spec, destination_spec, shared, coordinate, seed):
    generator = np.random.default_rng(seed)
    base = generator.integers(0, 3, (16, 16), dtype=np.uint32) * generator.integers(1, 2**32, (16, 16), dtype=np.uint32)
    other = base.copy() if not shared else base
    expected_base = base.copy()
    expected_other = expected_base if shared else other.copy()
    reference.blit(_view(expected_base, source_spec), _view(expected_other, destination_spec), coordinate)
    blit(_view(base, source_spec), _view(other, destination_spec), coordinate)
    assert (base == expected_base).all()
    assert (other == expected_other).all()


# (strides in elements, shape) of destinations whose elements share memory with each other.
self_overlapping = [((1, 1), (32, 32)), ((0, 1), (16, 24)), ((1, 0), (24, 16)), ((3, 1), (20, 20)), ((1, 5), (12, 12))]


@pytest.mark.parametrize("strides, shape", self_overlapping)
@pytest.mark.parametrize("layout", ["c", "fortran", "stepped"])
def test_destination_whose_elements_overlap_gets_the_row_major_result(strides, shape, layout):
    pixels = np.arange(1, 64 * 64 + 1, dtype=np.uint32).reshape(64, 64)
    source = {"c": pixels[:32, :32], "fortran": np.asfortranarray(pixels[:32, :32]), "stepped": pixels[::2, ::2]}[layout]
    base = np.zeros(256, np.uint32)
    expected = base.copy()
    as_view = lambda memory: np.ndarray(shape, np.uint32, buffer=memory, strides=(strides[0] * 4, strides[1] * 4))
    reference.blit(source, as_view(expected), (0, 0))
    blit(source, as_view(base), (0, 0))
    assert base.tolist() == expected.tolist()


def _tile_layout(canvas, layout):
    """An 8x8 source laid out as named, with distinct pixels and some transparent ones; views
    of `canvas` share its memory."""
    pixels = np.arange(1, 65, dtype=np.uint32).reshape(8, 8) * 0x01010101
    pixels[::3, 1::2] = 0
    if layout == "own":
        return pixels
    if layout == "flipped rows":
        return pixels[::-1]
    if layout == "unaligned":
        raw = np.zeros(64 * 4 + 1, np.uint8)
        source = raw[1:].view(np.uint32).reshape(8, 8)
        source[...] = pixels
        return source
    row, column = {"canvas overlapping": (3, 5), "canvas touching": (0, 0), "canvas apart": (12, 10)}[layout]
    canvas[row : row + 8, column : column + 8] = pixels
    return canvas[row : row + 8, column : column + 8]


@pytest.mark.parametrize(
    "layout", ["own", "flipped rows", "unaligned", "canvas overlapping", "canvas touching", "canvas apart"]
)
@pytest.mark.parametrize(
    "coordinate",
    [
        (0, 0), (8, 0), (0, 12), (12, 12), (13, 12), (12, 13), (-1, 4), (4, -1),
        (6, 6), (2, 3), (8, 8), (3, 6), (0, 1),  # over the canvas sources, or beside them
    ],
)
@pytest.mark.parametrize("canvas_rows", ["down", "up"])
def test_whole_tile_blits_match_the_reference_at_the_edges_and_on_shared_memory(layout, coordinate, canvas_rows):
    base = np.random.default_rng(5).integers(0, 2, (20, 20), dtype=np.uint32) * np.uint32(0xABCDEF01)
    expected = base.copy()
    rows_of = (lambda array: array) if canvas_rows == "down" else (lambda array: array[::-1])
    reference.blit(_tile_layout(rows_of(expected), layout), rows_of(expected), coordinate)
    blit(_tile_layout(rows_of(base), layout), rows_of(base), coordinate)
    assert base.tolist() == expected.tolist()


@pytest.mark.parametrize("coordinate", [(0, 0), (3, 0), (5, 2), [4, 4], (4, 4, 9)])
def test_whole_tile_onto_rows_that_overlap_each_other_gets_the_row_major_result(coordinate):
    pixels = np.arange(1, 65, dtype=np.uint32).reshape(8, 8)
    pixels[1::2, ::3] = 0
    memory = np.zeros(64, np.uint32)
    expected = memory.copy()
    rows = lambda buffer: np.ndarray((14, 10), np.uint32, buffer=buffer, strides=(12, 4))  # rows 3 pixels apart
    reference.blit(pixels, rows(expected), coordinate[:2])
    blit(pixels, rows(memory), coordinate)
    assert memory.tolist() == expected.tolist()

"""Pixel-array arguments: the type check, the view's validation and its element access."""

import ctypes
import re

import numpy as np
import pytest

from helpers import PixelSubclass, read_only
from pixmural.tilepx import blit, get_color, render_tile

TILE = bytes([0xFF] * 8 + [0x00] * 8)  # every pixel colour index 1
COLORS = bytes([0x16, 0x27, 0x30])
INDEX_1 = get_color(0x16)


@pytest.mark.parametrize(
    "array, message",
    [
        (np.zeros(8, np.uint32), "Buffer has wrong number of dimensions (expected 2, got 1)"),
        (np.zeros((8, 8, 1), np.uint32), "Buffer has wrong number of dimensions (expected 2, got 3)"),
        (np.zeros((), np.uint32), "Buffer has wrong number of dimensions (expected 2, got 0)"),
        (np.zeros((8, 8), ("u4", (2,))), "Buffer has wrong number of dimensions (expected 2, got 3)"),
        (np.zeros((8, 8), np.int32), "Buffer dtype mismatch, expected 'uint32_t' but got 'int'"),
        (np.zeros((8, 8), np.uint8), "Buffer dtype mismatch, expected 'uint32_t' but got 'unsigned char'"),
        (np.zeros((8, 8), np.uint64), "Buffer dtype mismatch, expected 'uint32_t' but got 'unsigned long'"),
        (np.zeros((8, 8), np.float64), "Buffer dtype mismatch, expected 'uint32_t' but got 'double'"),
        (np.zeros((8, 8), np.complex64), "Buffer dtype mismatch, expected 'uint32_t' but got 'complex float'"),
        (np.zeros((8, 8), bool), "Buffer dtype mismatch, expected 'uint32_t' but got 'bool'"),
        (np.zeros((8, 8), object), "Buffer dtype mismatch, expected 'uint32_t' but got Python object"),
        (np.zeros((8, 8), [("a", "u4")]), "Buffer dtype mismatch, expected 'uint32_t' but got a struct"),
        (np.zeros((8, 8), ">u4"), "Big-endian buffer not supported on little-endian compiler"),
        (np.zeros((8, 8), np.float16), "Unexpected format string character: 'e'"),
        (np.zeros((8, 8), "S4"), "Unexpected format string character: '4'"),
    ],
)
def test_views_that_are_not_pixel_arrays_are_refused(array, message):
    before = array.copy()
    with pytest.raises(ValueError, match=re.escape(message)):
        render_tile(TILE, 0, COLORS, array)
    with pytest.raises(ValueError, match=re.escape(message)):
        blit(array, np.zeros((8, 8), np.uint32), (0, 0))
    assert (array == before).all()


def exporting(make_buffer):
    """An ndarray subclass whose buffer export is `make_buffer()`, whatever its format."""

    class Exporter(np.ndarray):
        def __buffer__(self, flags):
            return memoryview(make_buffer())

    return np.zeros((8, 8), np.uint32).view(Exporter)


@pytest.mark.parametrize(
    "make_buffer, message",
    [
        (lambda: (ctypes.c_uint32 * 8 * 8)(), None),  # format "<I"
        (lambda: memoryview(bytearray(256)).cast("I", (8, 8)), None),  # format "I"
        (lambda: (ctypes.c_uint32.__ctype_be__ * 8 * 8)(), "Big-endian buffer not supported on little-endian compiler"),
        (lambda: (ctypes.c_int32 * 8 * 8)(), "Buffer dtype mismatch, expected 'uint32_t' but got 'int'"),
        (lambda: (ctypes.c_uint64 * 8 * 8)(), "Buffer dtype mismatch, expected 'uint32_t' but got 'unsigned long long'"),
        (lambda: memoryview(bytearray(512)).cast("L", (8, 8)), "Buffer dtype mismatch, expected 'uint32_t' but got 'unsigned long'"),
    ],
)
def test_any_exporter_is_held_to_the_same_format_rules(make_buffer, message):
    destination = np.zeros((8, 8), np.uint32)
    if message is None:
        blit(exporting(make_buffer), destination, (0, 0))
    else:
        with pytest.raises(ValueError, match=re.escape(message)):
            blit(exporting(make_buffer), destination, (0, 0))


@pytest.mark.parametrize("parameter", ["source", "destination"])
@pytest.mark.parametrize(
    "value, type_name", [([[0] * 8] * 8, "list"), (memoryview(bytes(256)), "memoryview"), (7, "int")]
)
def test_non_arrays_are_refused_by_type(parameter, value, type_name):
    message = f"Argument '{parameter}' has incorrect type (expected numpy.ndarray, got {type_name})"
    arrays = {"source": np.zeros((8, 8), np.uint32), "destination": np.zeros((8, 8), np.uint32), parameter: value}
    with pytest.raises(TypeError, match=re.escape(message)):
        blit(arrays["source"], arrays["destination"], (0, 0))
    if parameter == "destination":
        with pytest.raises(TypeError, match=re.escape(message)):
            render_tile(TILE, 0, COLORS, value)


def test_subclass_is_accepted():
    destination = np.zeros((8, 8), np.uint32).view(PixelSubclass)
    render_tile(TILE, 0, COLORS, destination)
    assert (destination == INDEX_1).all()


def test_read_only_array_is_a_source_but_not_a_destination():
    source = read_only(np.full((8, 8), 5, np.uint32))
    destination = np.zeros((8, 8), np.uint32)
    blit(source, destination, (0, 0))
    assert (destination == 5).all()
    with pytest.raises(ValueError, match=re.escape("buffer source array is read-only")):
        render_tile(TILE, 0, COLORS, source)
    with pytest.raises(ValueError, match=re.escape("buffer source array is read-only")):
        blit(destination, source, (0, 0))
    assert (source == 5).all()


@pytest.mark.parametrize(
    "make_view",
    [
        lambda canvas: canvas[:8, :8].T,
        lambda canvas: canvas[::2, ::3],
        lambda canvas: canvas[::-1, ::-1],
        lambda canvas: canvas[3:11, 7:15],
        lambda canvas: np.lib.stride_tricks.as_strided(canvas, (8, 8), (canvas.strides[1], canvas.strides[0])),
    ],
    ids=["transposed", "stepped", "reversed", "offset", "swapped-strides"],
)
def test_strided_views_are_written_at_the_right_elements(make_view):
    rom = bytes(range(0x10, 0x20))
    expected_canvas = np.arange(16 * 24, dtype=np.uint32).reshape(16, 24)
    canvas = expected_canvas.copy()
    make_view(expected_canvas)[:8, :8] = _rendered(rom)
    render_tile(rom, 0, COLORS, make_view(canvas))
    assert (canvas == expected_canvas).all()


def _rendered(rom):
    tile = np.zeros((8, 8), np.uint32)
    render_tile(rom, 0, COLORS, tile)
    return tile

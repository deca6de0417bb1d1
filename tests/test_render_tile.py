"""render_tile: decoding two bit planes through a colour set into a pixel array."""

import re

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference
from pixmural.tilepx import get_color, render_tile

COLORS = bytes([0x16, 0x27, 0x30])
OUT_OF_BOUNDS = "Out of bounds on buffer access (axis {})"
SENTINEL = 0x12345678


def tile(low, high):
    """A 16-byte tile from eight low-plane row bytes and eight high-plane row bytes."""
    return bytes(low) + bytes(high)


def expected_corner(rom, address=0, colors=COLORS):
    corner = np.zeros((8, 8), np.uint32)
    reference.render_tile(rom, address, colors, corner)
    return corner


@pytest.mark.parametrize(
    "low, high, color_index",
    [([0x00] * 8, [0x00] * 8, 0), ([0xFF] * 8, [0x00] * 8, 1), ([0x00] * 8, [0xFF] * 8, 2), ([0xFF] * 8, [0xFF] * 8, 3)],
)
def test_uniform_tiles_overwrite_the_whole_corner_and_nothing_else(low, high, color_index):
    destination = np.full((16, 16), SENTINEL, np.uint32)
    render_tile(tile(low, high), 0, COLORS, destination)
    expected = 0 if color_index == 0 else get_color(COLORS[color_index - 1])
    assert (destination[:8, :8] == expected).all()
    assert (destination[8:, :] == SENTINEL).all() and (destination[:, 8:] == SENTINEL).all()


@pytest.mark.parametrize(
    "row, low_byte, high_byte, column, color_index",
    [(0, 0x80, 0x00, 0, 1), (3, 0x01, 0x01, 7, 3), (7, 0x00, 0x10, 3, 2), (5, 0x40, 0x40, 1, 3)],
)
def test_bit_7_is_the_leftmost_pixel_and_the_high_plane_is_the_high_bit(row, low_byte, high_byte, column, color_index):
    low, high = [0] * 8, [0] * 8
    low[row], high[row] = low_byte, high_byte
    destination = np.full((8, 8), SENTINEL, np.uint32)
    render_tile(tile(low, high), 0, COLORS, destination)
    expected = np.zeros((8, 8), np.uint32)
    expected[row, column] = get_color(COLORS[color_index - 1])
    assert (destination == expected).all()


def test_opaque_black_is_not_the_transparent_pixel():
    destination = np.zeros((8, 8), np.uint32)
    render_tile(tile([0xFF] * 8, [0] * 8), 0, bytes([0x0D, 0, 0]), destination)
    assert (destination == 0xFF000000).all()


def test_address_selects_the_tile_and_bytearray_reads_like_bytes():
    rom = bytes(range(256))
    from_bytes, from_bytearray = np.zeros((8, 8), np.uint32), np.zeros((8, 8), np.uint32)
    render_tile(rom, 0x30, COLORS, from_bytes)
    render_tile(bytearray(rom), address=0x30, colors=bytearray(COLORS), destination=from_bytearray)
    assert (from_bytes == expected_corner(rom, 0x30)).all()
    assert (from_bytearray == from_bytes).all()


@pytest.mark.parametrize(
    "shape, axis, written_rows, written_columns",
    [
        ((8, 4), 1, 1, 4),  # row 0, columns 0-3, then column 4 is outside
        ((4, 8), 0, 4, 8),  # rows 0-3 complete, then row 4 is outside
        ((3, 5), 1, 1, 5),
        ((0, 5), 0, 0, 0),  # column 0 fits, row 0 does not
        ((5, 0), 1, 0, 0),
    ],
)
def test_small_destination_keeps_the_pixels_before_the_first_outside(shape, axis, written_rows, written_columns):
    rom = tile([0xFF] * 8, [0xAA] * 8)
    destination = np.full(shape, SENTINEL, np.uint32)
    with pytest.raises(IndexError, match=re.escape(OUT_OF_BOUNDS.format(axis))):
        render_tile(rom, 0, COLORS, destination)
    expected = np.full(shape, SENTINEL, np.uint32)
    corner = expected_corner(rom)
    expected[:written_rows, :written_columns] = corner[:written_rows, :written_columns]
    assert (destination == expected).all()


def test_none_destination_has_no_pixels():
    with pytest.raises(IndexError, match=re.escape(OUT_OF_BOUNDS.format(1))):
        render_tile(bytes(16), 0, COLORS, None)


@pytest.mark.parametrize(
    "rom, address, colors, error, message",
    [
        (bytes(15), 0, COLORS, IndexError, "rom holds 15 bytes, but the tile at address 0 needs 16"),
        (bytes(1), 0, COLORS, IndexError, "rom holds 1 byte, but the tile at address 0 needs 16"),
        (bytes(100), 85, COLORS, IndexError, "rom holds 100 bytes, but the tile at address 85 needs 101"),
        (bytearray(), 65535, COLORS, IndexError, "rom holds 0 bytes, but the tile at address 65535 needs 65551"),
        (tile([0x80] + [0] * 7, [0] * 8), 0, b"", IndexError, "colors holds 0 bytes, but the tile uses colour index 1"),
        (tile([0] * 8, [0x01] + [0] * 7), 0, b"\x01", IndexError, "colors holds 1 byte, but the tile uses colour index 2"),
        (tile([0x01] * 8, [0x01] * 8), 0, b"\x01\x02", IndexError, "colors holds 2 bytes, but the tile uses colour index 3"),
        (tile([0xFF] * 8, [0] * 8), 0, b"\x40\x00\x00", ValueError, "colors[0] is 64, not a palette index (0 to 63)"),
        (tile([0xFF] * 8, [0xFF] * 8), 0, b"\x00\x00\xff", ValueError, "colors[2] is 255, not a palette index (0 to 63)"),
    ],
)
def test_byte_strings_too_short_or_out_of_palette_are_refused_before_any_write(rom, address, colors, error, message):
    destination = np.full((8, 8), SENTINEL, np.uint32)
    with pytest.raises(error, match=re.escape(message)):
        render_tile(rom, address, colors, destination)
    assert (destination == SENTINEL).all()


@pytest.mark.parametrize(
    "low, high, colors",
    [
        ([0xFF] * 8, [0] * 8, b"\x16\xff"),  # colour index 1 only; colors may stop after it
        ([0xF0] * 8, [0xF0] * 8, b"\xff\xff\x16"),  # indices 0 and 3
        ([0xF0] * 8, [0xFF] * 8, b"\xff\x27\x16"),  # indices 2 and 3
        ([0xF0] * 8, [0x0F] * 8, b"\x16\x27\xff"),  # indices 1 and 2
        ([0xFF] * 8, [0xF0] * 8, b"\x27\xc8\x16"),  # indices 1 and 3, colors[1] not a palette index
    ],
)
def test_colour_set_bytes_the_tile_does_not_use_are_not_looked_at(low, high, colors):
    rom = tile(low, high)
    destination = np.zeros((8, 8), np.uint32)
    render_tile(rom, 0, colors, destination)
    assert (destination == expected_corner(rom, colors=colors)).all()


def test_python_code_run_by_the_address_cannot_pull_the_rom_away():
    rom = bytearray(tile([0xFF] * 8, [0] * 8))

    class ShrinkingAddress:
        def __int__(self):
            rom.clear()
            return 0

    with pytest.raises(IndexError, match=re.escape("rom holds 0 bytes")):
        render_tile(rom, ShrinkingAddress(), COLORS, np.zeros((8, 8), np.uint32))
    rom[:] = tile([0xFF] * 8, [0] * 8)

    class GrowingAddress:
        def __int__(self):
            rom[:] = tile([0] * 8, [0xFF] * 8) * 4096  # reallocates the bytearray
            return 16

    destination = np.zeros((8, 8), np.uint32)
    render_tile(rom, GrowingAddress(), COLORS, destination)
    assert (destination == get_color(COLORS[1])).all()


def test_python_buffer_export_cannot_pull_the_colour_set_away():
    colors = bytearray(COLORS)

    class Exporter(np.ndarray):
        def __buffer__(self, flags):
            colors.clear()
            return super().__buffer__(flags)

    destination = np.zeros((8, 8), np.uint32).view(Exporter)
    with pytest.raises(IndexError, match=re.escape("colors holds 0 bytes")):
        render_tile(tile([0xFF] * 8, [0] * 8), 0, colors, destination)


canvases = st.tuples(st.integers(8, 20), st.integers(8, 20), st.booleans(), st.booleans(), st.booleans())


@settings(max_examples=200, deadline=None)
@given(
    rom=st.binary(min_size=16, max_size=64),
    data=st.data(),
    colors=st.binary(min_size=3, max_size=3).map(lambda b: bytes(c % 64 for c in b)),
    canvas=canvases,
)
def test_matches_the_reference_decoder_on_any_view(rom, data, colors, canvas):
    address = data.draw(st.integers(0, len(rom) - 16))
    rows, columns, transpose, flip, step = canvas
    base = np.arange(rows * columns * 4, dtype=np.uint32).reshape(rows * 2, columns * 2)
    view = base[:: 2 if step else 1, :: 2 if step else 1][:rows, :columns]
    if flip:
        view = view[::-1, ::-1]
    if transpose:
        view = view.T
    expected = base.copy()
    expected_view = _same_view(expected, base, view)
    reference.render_tile(rom, address, colors, expected_view)
    render_tile(rom, address, colors, view)
    assert (base == expected).all()


def _same_view(other_base, base, view):
    """The view into `other_base` with the offset, shape and strides that `view` has into `base`."""
    offset = (view.__array_interface__["data"][0] - base.__array_interface__["data"][0]) // base.itemsize
    return np.lib.stride_tricks.as_strided(other_base.reshape(-1)[offset:], view.shape, view.strides)


@pytest.mark.parametrize(
    "rom_size, address, colors",
    [
        (16, 0, b"\x00\x3f\x20"),
        (4096, 4080, b"\x3f\x3f\x3f\x40"),  # the last tile; bytes past the set are not looked at
        (4096, 17, COLORS),  # an address that is no multiple of 16
        (65551, 65535, COLORS),  # the highest address
    ],
)
@pytest.mark.parametrize("destination_rows", ["down", "up", "overlapping"])
def test_whole_tiles_match_the_reference_at_the_edges_of_rom_and_palette(rom_size, address, colors, destination_rows):
    rom = np.random.default_rng(address).integers(0, 256, rom_size, dtype=np.uint8).tobytes()
    memory = np.full(200, SENTINEL, np.uint32)
    expected = memory.copy()
    view = {
        "down": lambda buffer: buffer.reshape(10, 20)[1:, 3:],
        "up": lambda buffer: buffer.reshape(10, 20)[::-1, 2:12],
        "overlapping": lambda buffer: np.ndarray((12, 9), np.uint32, buffer=buffer, strides=(16, 4)),
    }[destination_rows]
    reference.render_tile(rom, address, colors, view(expected))
    render_tile(rom, address, colors, view(memory))
    assert memory.tolist() == expected.tolist()

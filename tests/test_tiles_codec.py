"""pixmural.tiles decode and encode: tile data to colour indices and back."""

import re

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference
from pixmural.tiles import decode, encode
from pixmural.tilepx import render_tile

# A colour set whose three colours differ from each other and from 0, so the rendered pixels
# give the colour indices back.
COLORS = bytes([0x16, 0x27, 0x01])
PIXEL_TO_INDEX = {0: 0, **{0xFF000000 | reference.PALETTE[c]: k + 1 for k, c in enumerate(COLORS)}}


def bank(tiles, seed=0):
    return np.random.default_rng(seed).integers(0, 256, 16 * tiles, dtype=np.uint8).tobytes()


def rendered_indices(rom, address):
    out = np.zeros((8, 8), np.uint32)
    render_tile(rom, address, COLORS, out)
    return np.vectorize(PIXEL_TO_INDEX.__getitem__)(out).astype(np.uint8)


class TestDecode:
    def test_matches_render_tile(self):
        rom = bank(40, seed=1)
        indices = decode(rom)
        assert indices.shape == (40, 8, 8) and indices.dtype == np.uint8 and indices.flags.c_contiguous
        for n in range(40):
            np.testing.assert_array_equal(indices[n], rendered_indices(rom, 16 * n), err_msg=f"tile {n}")

    def test_bit_layout(self):
        # Row 0: low plane 0x80 (column 0 has bit 0); row 7: high plane 0x01 (column 7 has bit 1).
        tile = bytearray(16)
        tile[0], tile[15] = 0x80, 0x01
        tile[3], tile[11] = 0xFF, 0xF0
        indices = decode(bytes(tile))[0]
        expected = np.zeros((8, 8), np.uint8)
        expected[0, 0] = 1
        expected[7, 7] = 2
        expected[3] = [3, 3, 3, 3, 1, 1, 1, 1]
        np.testing.assert_array_equal(indices, expected)

    @pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, "array", "memoryview of bytearray"])
    def test_rom_kinds(self, kind):
        rom = bank(5, seed=2)
        given = {
            "array": lambda data: np.frombuffer(data, np.uint8),
            "memoryview of bytearray": lambda data: memoryview(bytearray(data)),
        }.get(kind, kind)(rom)
        np.testing.assert_array_equal(decode(given), decode(rom))

    @pytest.mark.parametrize(
        "size, base, count, tiles",
        [
            (80, 0, None, range(5)),
            (85, 0, None, range(5)),  # a partial last tile is left out
            (80, 16, None, range(1, 5)),
            (80, 16, 2, range(1, 3)),
            (80, 80, None, []),
            (80, 200, None, []),
            (80, 64, 1, [4]),
            (80, 0, 0, []),
            (80, 500, 0, []),
        ],
    )
    def test_base_and_count(self, size, base, count, tiles):
        rom = bank(6, seed=3)[:size]
        result = decode(rom, base=base, count=count)
        assert result.shape == (len(tiles), 8, 8)
        for k, n in enumerate(tiles):
            np.testing.assert_array_equal(result[k], rendered_indices(rom, 16 * n))

    def test_unaligned_base(self):
        rom = bank(4, seed=4)
        np.testing.assert_array_equal(decode(rom, base=3, count=2)[1], rendered_indices(rom, 19))

    def test_memoryview_slice(self):
        rom = bank(4, seed=5)
        np.testing.assert_array_equal(decode(memoryview(rom)[16:48]), decode(rom, base=16, count=2))

    def test_result_is_new(self):
        rom = bytearray(bank(2))
        first = decode(rom)
        rom[:] = bytes(32)
        assert first.any() and not decode(rom).any()


class TestDecodeErrors:
    @pytest.mark.parametrize(
        "kwargs, error, message",
        [
            ({"base": -1}, ValueError, "base must not be negative (got -1)"),
            ({"count": -2}, ValueError, "count must not be negative (got -2)"),
            ({"count": 6}, IndexError, "count 6 from base 0 needs rom bytes 0 to 95, but rom holds 80 bytes"),
            ({"base": 70, "count": 1}, IndexError, "count 1 from base 70 needs rom bytes 70 to 85, but rom holds 80 bytes"),
            ({"base": 1, "count": 2**62}, IndexError,
             "count 4611686018427387904 from base 1 needs rom bytes 1 to 73786976294838206464, but rom holds 80 bytes"),
        ],
    )
    def test_ranges(self, kwargs, error, message):
        with pytest.raises(error, match=re.escape(message)):
            decode(bank(5), **kwargs)

    @pytest.mark.parametrize(
        "rom, error, message",
        [
            ("text", TypeError, "expected bytes, str found"),
            ([1, 2], TypeError, "expected bytes, list found"),
            (np.zeros(16, np.uint16), ValueError, "rom must be a one-dimensional C-contiguous uint8 array, not 1-dimensional uint16"),
            (np.zeros((2, 16), np.uint8), ValueError, "rom must be a one-dimensional C-contiguous uint8 array, not 2-dimensional uint8"),
            (np.zeros(32, np.uint8)[::2], ValueError,
             "rom must be a one-dimensional C-contiguous uint8 array, not 1-dimensional uint8 (not contiguous)"),
            (memoryview(np.zeros(4, np.uint32)), ValueError,
             "rom must be a C-contiguous memoryview of bytes, not of format 'I' with 4-byte items"),
            (memoryview(bytes(32))[::2], ValueError,
             "rom must be a C-contiguous memoryview of bytes, not of format 'B' with 1-byte items (not contiguous)"),
        ],
    )
    def test_rom_kinds(self, rom, error, message):
        with pytest.raises(error, match=re.escape(message)):
            decode(rom)

    def test_released_memoryview(self):
        view = memoryview(bytes(16))
        view.release()
        with pytest.raises(ValueError, match=re.escape("operation forbidden on released memoryview object")):
            decode(view)

    def test_memoryview_released_by_count(self):
        view = memoryview(bytes(32))

        class Count:
            def __index__(self):
                view.release()
                return 1

        with pytest.raises(ValueError, match=re.escape("operation forbidden on released memoryview object")):
            decode(view, count=Count())

    def test_bytearray_shrunk_by_base(self):
        rom = bytearray(64)

        class Base:
            def __index__(self):
                del rom[16:]
                return 16

        assert decode(rom, base=Base()).shape == (0, 8, 8)

    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda: decode(), "decode() takes exactly 1 positional argument (0 given)"),
            (lambda: decode(b"", 0), "decode() takes exactly 1 positional argument (2 given)"),
            (lambda: decode(b"", start=0), "decode() got an unexpected keyword argument 'start'"),
        ],
    )
    def test_binding(self, call, message):
        with pytest.raises(TypeError, match=re.escape(message)):
            call()


class TestEncode:
    @settings(max_examples=60, deadline=None)
    @given(data=st.binary(max_size=16 * 40).map(lambda b: b[: len(b) // 16 * 16]))
    def test_inverse_of_decode(self, data):
        assert encode(decode(data)) == data

    def test_one_tile(self):
        rom = bank(1, seed=6)
        assert encode(decode(rom)[0]) == rom

    # Even and odd numbers of tiles (the loops may take two tiles an iteration), and enough
    # tiles for a loop to run at full length.
    @pytest.mark.parametrize("count", [8, 9, 16, 17, 100])
    def test_counts(self, count):
        rom = bank(count, seed=count)
        assert encode(decode(rom)) == rom

    @pytest.mark.parametrize(
        "dtype", [np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64, ">u2", ">i8"]
    )
    def test_dtypes(self, dtype):
        rom = bank(3, seed=7)
        assert encode(decode(rom).astype(dtype)) == rom

    @pytest.mark.parametrize(
        "view",
        [
            lambda a: a.transpose(0, 2, 1).copy().transpose(0, 2, 1),
            lambda a: np.repeat(a, 2, axis=0)[::2],
            lambda a: a[::-1].copy()[::-1],
            lambda a: np.asfortranarray(a),
            lambda a: np.repeat(a, 3, axis=2)[:, :, ::3],
        ],
        ids=["transposed tiles", "stepped", "reversed", "fortran", "stepped columns"],
    )
    def test_strides(self, view):
        rom = bank(4, seed=8)
        assert encode(view(decode(rom))) == rom

    def test_unaligned(self):
        rom = bank(3, seed=9)
        buffer = np.zeros(3 * 64 * 4 + 1, np.uint8)
        unaligned = buffer[1:].view(np.uint32).reshape(3, 8, 8)
        unaligned[...] = decode(rom)
        assert encode(unaligned) == rom

    def test_no_tiles(self):
        assert encode(np.zeros((0, 8, 8), np.uint8)) == b""


class TestEncodeErrors:
    @pytest.mark.parametrize(
        "position, value, dtype, message",
        [
            ((2, 5, 6), 9, np.uint8, "indices[2, 5, 6] is 9: colour indices are 0 to 3"),
            ((0, 0, 0), 4, np.uint8, "indices[0, 0, 0] is 4: colour indices are 0 to 3"),
            ((1, 7, 7), -1, np.int8, "indices[1, 7, 7] is -1: colour indices are 0 to 3"),
            ((2, 0, 3), 300, np.int16, "indices[2, 0, 3] is 300: colour indices are 0 to 3"),
            ((0, 1, 2), 2**64 - 1, np.uint64, "indices[0, 1, 2] is 18446744073709551615: colour indices are 0 to 3"),
            ((0, 1, 2), -(2**63), np.int64, "indices[0, 1, 2] is -9223372036854775808: colour indices are 0 to 3"),
        ],
    )
    def test_value_out_of_range(self, position, value, dtype, message):
        indices = np.zeros((3, 8, 8), dtype)
        indices[position] = value
        indices[2, 7, 7] = 200 if dtype != np.int8 else 100  # a later bad value is not the one named
        with pytest.raises(ValueError, match=re.escape(message)):
            encode(indices)

    @pytest.mark.parametrize("tile", [0, 11, 19])
    def test_value_out_of_range_among_many(self, tile):
        indices = np.zeros((20, 8, 8), np.uint8)
        indices[tile, 6, 1] = 4
        with pytest.raises(ValueError, match=re.escape(f"indices[{tile}, 6, 1] is 4: colour indices are 0 to 3")):
            encode(indices)

    def test_one_tile_position(self):
        indices = np.zeros((8, 8), np.uint8)
        indices[3, 4] = 7
        with pytest.raises(ValueError, match=re.escape("indices[3, 4] is 7: colour indices are 0 to 3")):
            encode(indices)

    def test_position_in_a_view(self):
        base = np.zeros((4, 8, 8), np.int32)
        base[2, 1, 5] = 5  # element (1, 1, 2) of the reversed, transposed view
        with pytest.raises(ValueError, match=re.escape("indices[1, 5, 1] is 5: colour indices are 0 to 3")):
            encode(base[::-1].transpose(0, 2, 1))

    @pytest.mark.parametrize(
        "indices, error, message",
        [
            (np.zeros((8, 7), np.uint8), ValueError, "indices must have shape (8, 8) or (N, 8, 8), not (8, 7)"),
            (np.zeros((2, 8, 9), np.uint8), ValueError, "indices must have shape (8, 8) or (N, 8, 8), not (2, 8, 9)"),
            (np.zeros(64, np.uint8), ValueError, "indices must have shape (8, 8) or (N, 8, 8), not (64,)"),
            (np.array(0, np.uint8), ValueError, "indices must have shape (8, 8) or (N, 8, 8), not ()"),
            (np.zeros((1, 1, 8, 8), np.uint8), ValueError, "indices must have at most 3 dimensions, not 4"),
            (np.zeros((8, 8)), TypeError, "indices must be an array of integers, not float64"),
            (np.zeros((8, 8), bool), TypeError, "indices must be an array of integers, not bool"),
            ([[0] * 8] * 8, TypeError, "Argument 'indices' has incorrect type (expected numpy.ndarray, got list)"),
        ],
    )
    def test_kinds(self, indices, error, message):
        with pytest.raises(error, match=re.escape(message)):
            encode(indices)

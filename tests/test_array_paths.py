"""Exact numpy.ndarray arguments are read from the array's own fields; subclasses and
anything unusual go through the buffer protocol. Both must give the same pixels and the
same errors, for aligned and unaligned memory alike."""

import re
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference
from helpers import PixelSubclass
from pixmural.tilepx import blit, render_tile

COLORS = bytes([0x16, 0x27, 0x30])


def unaligned(shape, fill):
    """A writable uint32 array whose elements start one byte past an aligned address."""
    raw = np.zeros(int(np.prod(shape)) * 4 + 1, np.uint8)
    array = raw[1:].view(np.uint32).reshape(shape)
    array[...] = fill
    return array


# A uint32 descriptor of its own rather than the one NumPy shares among its uint32 arrays.
OWN_UINT32 = np.dtype(np.uint32, metadata={"pixels": True})


def as_kind(array, kind):
    if kind == "exact":
        return array
    if kind == "subclass":
        return array.view(PixelSubclass)
    if kind == "own descriptor":
        assert OWN_UINT32 is not np.dtype(np.uint32)
        return array.view(OWN_UINT32)
    copy = unaligned(array.shape, array)
    assert copy.size == 0 or not copy.flags.aligned
    return copy


KINDS = ["exact", "subclass", "unaligned", "own descriptor"]


@settings(max_examples=150, deadline=None)
@given(
    kind=st.sampled_from(KINDS),
    rom=st.binary(min_size=16, max_size=16),
    shape=st.tuples(st.integers(8, 12), st.integers(8, 12)),
    transposed=st.booleans(),
)
def test_render_tile_is_the_same_on_every_path(kind, rom, shape, transposed):
    base = np.arange(shape[0] * shape[1], dtype=np.uint32).reshape(shape)
    destination = as_kind(base.T if transposed else base, kind)
    expected = np.asarray(destination).copy()
    reference.render_tile(rom, 0, COLORS, expected)
    render_tile(rom, 0, COLORS, destination)
    assert (np.asarray(destination) == expected).all()


@settings(max_examples=200, deadline=None)
@given(
    source_kind=st.sampled_from(KINDS),
    destination_kind=st.sampled_from(KINDS),
    source_shape=st.tuples(st.integers(0, 20), st.integers(0, 20)),
    coordinate=st.tuples(st.integers(-22, 22), st.integers(-22, 22)),
    transposed=st.booleans(),
    seed=st.integers(0, 2**32 - 1),
)
def test_blit_is_the_same_on_every_path(source_kind, destination_kind, source_shape, coordinate, transposed, seed):
    generator = np.random.default_rng(seed)
    pixels = generator.integers(0, 2, source_shape, dtype=np.uint32) * generator.integers(1, 2**32, source_shape, dtype=np.uint32)
    source = as_kind(pixels.T.copy().T if transposed else pixels, source_kind)
    destination = as_kind(np.full((17, 19), 7, np.uint32), destination_kind)
    expected = np.asarray(destination).copy()
    reference.blit(np.asarray(source), expected, coordinate)
    blit(source, destination, coordinate)
    assert (np.asarray(destination) == expected).all()


@pytest.mark.parametrize(
    "array, message",
    [
        (np.zeros((8, 8), ">u4"), "Big-endian buffer not supported on little-endian compiler"),
        (np.zeros((8, 8), np.int32), "Buffer dtype mismatch, expected 'uint32_t' but got 'int'"),
        (np.zeros((2, 8, 8), np.uint32)[0:1], "Buffer has wrong number of dimensions (expected 2, got 3)"),
    ],
)
@pytest.mark.parametrize("kind", ["exact", "subclass"])
def test_errors_are_the_same_on_every_path(array, message, kind):
    with pytest.raises(ValueError, match=re.escape(message)):
        render_tile(bytes(16), 0, COLORS, array if kind == "exact" else array.view(PixelSubclass))


def test_write_warning_arrays_keep_their_warning():
    destination = np.broadcast_arrays(np.zeros((1, 8), np.uint32), np.zeros((8, 1), np.uint32))[0]
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match="np.broadcast_arrays"):
            render_tile(bytes(16), 0, COLORS, destination)
        blit(destination, np.zeros((8, 8), np.uint32), (0, 0))  # reading does not warn

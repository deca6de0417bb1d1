"""Arbitrary objects at every parameter: a call returns or raises a Python exception, never
crashes, and an error leaves the destination unchanged (apart from the documented pixels a
too-small destination keeps before its IndexError); what is only read stays as it was."""

import os

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import reference
from helpers import IntSubclass, PixelSubclass
from pixmural.layers import draw_map, draw_sprites
from pixmural.tiles import decode, encode, split
from pixmural.tilepx import blit, get_color, render_tile

PALETTE_COLORS = {reference.OPAQUE_ALPHA | color for color in reference.PALETTE}
EXAMPLES = int(os.environ.get("PIXMURAL_FUZZ_EXAMPLES", "300"))
# An __int__ returning an int subclass warns; that is an outcome like any other here.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")
fuzz_settings = settings(
    max_examples=EXAMPLES, deadline=None, suppress_health_check=list(HealthCheck), database=None
)


class Odd:
    """An object whose conversion hooks raise or return something unusual."""

    def __init__(self, integer=None, item=None):
        self._integer, self._item = integer, item

    def __int__(self):
        return self._integer()

    def __getitem__(self, k):
        return self._item(k)

    def __repr__(self):
        return "Odd()"


def raise_(error):
    def hook(*_):
        raise error

    return hook


special_ints = st.sampled_from(
    [0, 1, -1, 63, 64, 255, 65535, 65536, 2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**63 - 1, 2**63, 2**64, -(2**63) - 1]
)
ints = special_ints | st.integers(-(2**70), 2**70) | st.integers(-20, 20)
odd_objects = st.sampled_from(
    [
        Odd(integer=raise_(ValueError("no"))),
        Odd(integer=lambda: "7"),
        Odd(integer=lambda: 2.5),
        Odd(integer=lambda: IntSubclass(3)),
        Odd(integer=lambda: 2**80),
        Odd(item=raise_(KeyError("k"))),
        Odd(item=lambda k: object()),
        Odd(item=lambda k: k * 3),
        Odd(item=lambda k: Odd(integer=lambda: -k)),
        object(),
    ]
)
scalars = (
    ints
    | st.booleans()
    | st.floats(allow_nan=True, allow_infinity=True)
    | ints.map(IntSubclass)
    | st.sampled_from([np.int64(5), np.uint16(3), np.float32(2.5), np.int8(-1)])
    | odd_objects
    | st.none()
)
byte_strings = st.binary(max_size=40) | st.binary(max_size=40).map(bytearray)
non_bytes = st.binary(max_size=20).map(memoryview) | st.text(max_size=5) | st.none() | ints

DTYPES = ["<u4", "=u4", ">u4", "<i4", "u1", "u2", "u8", "f8", "f2", "c8", "?", "O", [("a", "<u4")], ("<u4", (2,))]


@st.composite
def arrays(draw):
    dtype = np.dtype(draw(st.sampled_from(DTYPES)))
    ndim = draw(st.sampled_from([2, 2, 2, 0, 1, 3]))
    shape = tuple(draw(st.lists(st.integers(0, 12), min_size=ndim, max_size=ndim)))
    array = np.zeros(shape, dtype)
    if array.size and dtype.kind in "uif":
        array[...] = np.arange(array.size).reshape(shape) % 7
    if ndim == 2:
        layout = draw(st.sampled_from(["plain", "transposed", "stepped", "reversed"]))
        array = {"plain": array, "transposed": array.T, "stepped": array[::2, ::3], "reversed": array[::-1]}[layout]
    if draw(st.booleans()):
        array = array.view(PixelSubclass)
    if draw(st.integers(0, 4)) == 0:
        array.flags.writeable = False
    return array


anything = scalars | byte_strings | non_bytes | arrays() | st.lists(scalars, max_size=3) | st.tuples(scalars, scalars)
pixel_arrays = st.builds(lambda rows, columns: np.ones((rows, columns), np.uint32), st.integers(0, 12), st.integers(0, 12))


def call(function, *args):
    """The call's exception, or None; anything not an Exception propagates and fails."""
    try:
        function(*args)
    except Exception as error:  # noqa: BLE001 - any Python exception is a valid outcome
        return error
    return None


def snapshot(value):
    return value.copy() if isinstance(value, np.ndarray) else None


def unchanged(before, after):
    return before is None or before.tobytes() == after.tobytes()


@fuzz_settings
@given(index=anything)
def test_get_color(index):
    try:
        color = get_color(index)
    except IndexError as error:
        assert str(error).startswith("palette index ")
    except (TypeError, OverflowError):
        pass
    else:
        assert color in PALETTE_COLORS


@fuzz_settings
@given(
    rom=byte_strings | anything,
    address=scalars | st.integers(0, 40),
    colors=byte_strings | anything,
    destination=arrays() | pixel_arrays | anything,
)
def test_render_tile(rom, address, colors, destination):
    before = snapshot(destination)
    error = call(render_tile, rom, address, colors, destination)
    partial = isinstance(error, IndexError) and str(error).startswith("Out of bounds on buffer access")
    assert error is None or partial or unchanged(before, destination)


@fuzz_settings
@given(
    source=arrays() | pixel_arrays | anything,
    destination=arrays() | pixel_arrays | anything,
    coordinate=st.tuples(scalars, scalars) | st.tuples(st.integers(-15, 15), st.integers(-15, 15)) | anything,
)
def test_blit(source, destination, coordinate):
    before = snapshot(destination)
    error = call(blit, source, destination, coordinate)
    assert error is None or unchanged(before, destination)


INDEX_DTYPES = ["u1", "<u2", ">u2", "i1", "<i2", "<i4", "<i8", "u4", "f8", "?"]


@st.composite
def index_arrays(draw, columns=None):
    dtype = np.dtype(draw(st.sampled_from(INDEX_DTYPES)))
    ndim = draw(st.sampled_from([2, 2, 2, 1, 3]))
    shape = list(draw(st.lists(st.integers(0, 6), min_size=ndim, max_size=ndim)))
    if columns is not None and ndim == 2 and draw(st.booleans()):
        shape[1] = columns
    values = draw(st.sampled_from([0, 1, 3, 4, 255, 65535, -1, 2**31 - 1]))
    array = np.full(shape, values, np.int64).astype(dtype) if dtype.kind in "iu" else np.ones(shape, dtype)
    if ndim == 2 and draw(st.booleans()):
        array = array.T
    return array.view(PixelSubclass) if draw(st.integers(0, 4)) == 0 else array


maybe_index = st.none() | index_arrays() | anything


@fuzz_settings
@given(
    rom=byte_strings | anything,
    tiles=index_arrays() | anything,
    colors=byte_strings | anything,
    destination=arrays() | pixel_arrays | anything,
    sets=maybe_index,
    flips=maybe_index,
    at=st.tuples(scalars, scalars) | st.tuples(st.integers(-20, 20), st.integers(-20, 20)) | anything,
    base=scalars | st.integers(0, 40),
)
def test_draw_map(rom, tiles, colors, destination, sets, flips, at, base):
    before = snapshot(destination)
    try:
        draw_map(rom, tiles, colors, destination, sets=sets, flips=flips, at=at, base=base)
    except Exception:  # noqa: BLE001 - any Python exception is a valid outcome
        assert unchanged(before, destination)


@fuzz_settings
@given(
    rom=byte_strings | anything,
    sprites=index_arrays(columns=5) | anything,
    colors=byte_strings | anything,
    destination=arrays() | pixel_arrays | anything,
    base=scalars | st.integers(0, 40),
)
def test_draw_sprites(rom, sprites, colors, destination, base):
    before = snapshot(destination)
    try:
        draw_sprites(rom, sprites, colors, destination, base=base)
    except Exception:  # noqa: BLE001 - any Python exception is a valid outcome
        assert unchanged(before, destination)


# Some with strides and byte orders of their own, among indices the codec may refuse.
@st.composite
def tile_indices(draw):
    count = draw(st.integers(0, 3))
    array = np.asarray(draw(st.lists(st.integers(-1, 4), min_size=64 * count, max_size=64 * count)), np.int64)
    array = array.reshape(count, 8, 8).astype(draw(st.sampled_from(INDEX_DTYPES[:-2])))
    if draw(st.booleans()):
        array = array.swapaxes(1, 2)
    return array[0] if count and draw(st.booleans()) else array


@fuzz_settings
@given(rom=byte_strings | arrays() | anything, base=scalars | st.integers(-2, 40), count=scalars | st.integers(-2, 4))
def test_decode(rom, base, count):
    before = snapshot(rom) if isinstance(rom, np.ndarray) else bytes(rom) if isinstance(rom, bytearray) else None
    try:
        indices = decode(rom, base=base, count=count)
    except Exception:  # noqa: BLE001 - any Python exception is a valid outcome
        pass
    else:
        assert indices.dtype == np.uint8 and indices.shape[1:] == (8, 8) and int(indices.max(initial=0)) <= 3
        assert encode(indices) == bytes(rom)[int(base) : int(base) + 16 * len(indices)]
    assert before is None or (before.tobytes() if isinstance(before, np.ndarray) else before) == (
        rom.tobytes() if isinstance(rom, np.ndarray) else bytes(rom))


@fuzz_settings
@given(indices=tile_indices() | index_arrays() | arrays() | anything)
def test_encode(indices):
    before = snapshot(indices)
    try:
        data = encode(indices)
    except Exception:  # noqa: BLE001 - any Python exception is a valid outcome
        pass
    else:
        values = np.asarray(indices).reshape(-1, 8, 8)
        assert len(data) == 16 * len(values)
        np.testing.assert_array_equal(decode(data), values)
    assert unchanged(before, indices)


PICTURE_COLORS = [0, *sorted(PALETTE_COLORS)[:12]]


@st.composite
def pictures(draw):
    """Pictures of palette colours (and some that are not), of whole cells or not, any layout."""
    rows, columns = draw(st.sampled_from([8, 16])), draw(st.sampled_from([8, 16, 24, 12]))
    colors = draw(st.lists(st.sampled_from([*PICTURE_COLORS, 0x12345678]), min_size=1, max_size=6))
    picks = draw(st.lists(st.integers(0, len(colors) - 1), min_size=rows * columns, max_size=rows * columns))
    picture = np.asarray(colors, np.uint32)[np.asarray(picks)].reshape(rows, columns)
    return picture.T if draw(st.booleans()) else picture


@fuzz_settings
@given(
    picture=pictures() | arrays() | pixel_arrays | anything,
    colors=st.none() | byte_strings | anything,
    background=st.none() | st.integers(-1, 64) | scalars,
    mirror=st.booleans() | anything,
    area=st.sampled_from([1, 2]) | scalars,
    sheet=st.booleans() | anything,
    max_tiles=st.none() | st.integers(-1, 8) | scalars,
    max_sets=st.none() | st.integers(-1, 4) | scalars,
)
def test_split(picture, colors, background, mirror, area, sheet, max_tiles, max_sets):
    before = snapshot(picture)
    try:
        result = split(picture, colors=colors, background=background, mirror=mirror, area=area, sheet=sheet,
                       max_tiles=max_tiles, max_sets=max_sets)
    except Exception:  # noqa: BLE001 - any Python exception is a valid outcome
        pass
    else:  # what it made draws the picture back wherever the picture is not transparent
        out = np.full(picture.shape, get_color(result.background), np.uint32)
        draw_map(result.rom, result.tiles, result.colors, out, sets=result.sets, flips=result.flips)
        opaque = np.asarray(picture) != 0
        np.testing.assert_array_equal(out[opaque], np.asarray(picture)[opaque])
    assert unchanged(before, picture)

"""pixmural.layers: whole tile maps and sprite lists, pixel for pixel the tilepx loop they replace."""

import re

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tile_loops
from pixmural.layers import draw_map, draw_sprites
from pixmural.tilepx import get_color

SENTINEL = 0x12345678
# Colour set 0 includes opaque black (0x0D), which must be drawn, unlike colour index 0.
COLORS = bytes([0x0D, 0x16, 0x27, 0x30, 0x01, 0x21, 0x11, 0x2A, 0x3F])


def bank(tiles=64, seed=0):
    return np.random.default_rng(seed).integers(0, 256, 16 * tiles, dtype=np.uint8).tobytes()


def destination_view(base, kind):
    """A view of `base` of the given kind: plain, transposed, stepped, reversed."""
    return {"plain": base, "transposed": base.T, "stepped": base[::2, 1::3], "reversed": base[::-1, ::-1]}[kind]


KINDS = ["plain", "transposed", "stepped", "reversed"]


@settings(max_examples=150, deadline=None)
@given(
    shape=st.tuples(st.integers(0, 7), st.integers(0, 7)),
    at=st.tuples(st.integers(-70, 70), st.integers(-70, 70)),
    kind=st.sampled_from(KINDS),
    wide=st.booleans(),
    with_sets=st.booleans(),
    with_flips=st.booleans(),
    base_tiles=st.integers(0, 3),
    seed=st.integers(0, 2**32 - 1),
)
def test_draw_map_is_the_tile_loop(shape, at, kind, wide, with_sets, with_flips, base_tiles, seed):
    generator = np.random.default_rng(seed)
    rom = bank(40, seed % 7)
    tiles = generator.integers(0, 40 - base_tiles, shape, dtype=np.uint16 if wide else np.uint8)
    sets = generator.integers(0, 3, shape, dtype=np.uint8) if with_sets else None
    flips = generator.integers(0, 4, shape, dtype=np.uint8) if with_flips else None
    if kind == "transposed":  # index arrays of any strides too
        tiles = np.ascontiguousarray(tiles.T).T
    canvas = generator.integers(0, 2**32, (60, 70), dtype=np.uint32)
    expected = canvas.copy()
    keywords = {"sets": sets, "flips": flips, "at": at, "base": 16 * base_tiles}
    tile_loops.draw_map(rom, tiles, COLORS, destination_view(expected, kind), **keywords)
    draw_map(rom, tiles, COLORS, destination_view(canvas, kind), **keywords)
    assert (canvas == expected).all()


@settings(max_examples=150, deadline=None)
@given(
    count=st.integers(0, 12),
    kind=st.sampled_from(KINDS),
    dtype=st.sampled_from([np.int8, np.int16, np.int32, np.int64]),
    seed=st.integers(0, 2**32 - 1),
)
def test_draw_sprites_is_the_tile_loop_in_order(count, kind, dtype, seed):
    generator = np.random.default_rng(seed)
    rom = bank(20, seed % 5)
    sprites = np.stack(
        [
            generator.integers(-12, 70, count),
            generator.integers(-12, 70, count),
            generator.integers(0, 20, count),
            generator.integers(0, 3, count),
            generator.integers(0, 4, count),
        ],
        axis=1,
    ).astype(dtype)
    canvas = generator.integers(0, 2**32, (60, 70), dtype=np.uint32)
    expected = canvas.copy()
    tile_loops.draw_sprites(rom, sprites, COLORS, destination_view(expected, kind))
    draw_sprites(rom, sprites, COLORS, destination_view(canvas, kind))
    assert (canvas == expected).all()


@pytest.mark.parametrize("flip, corner", [(0, (0, 0)), (1, (0, 7)), (2, (7, 0)), (3, (7, 7))])
def test_flip_bits_mirror_the_tile(flip, corner):
    rom = bytes([0x80, 0, 0, 0, 0, 0, 0, 0]) + bytes(8)  # only pixel (0, 0), colour index 1
    canvas = np.zeros((8, 8), np.uint32)
    draw_map(rom, np.zeros((1, 1), np.uint8), COLORS, canvas, flips=np.full((1, 1), flip, np.uint8))
    assert list(zip(*np.nonzero(canvas))) == [corner]
    assert canvas[corner] == get_color(0x0D) == 0xFF000000


@pytest.mark.parametrize("at", [(2**63 - 1, 0), (-(2**63), -(2**63)), (-(2**40), 5), (2**31, 2**31)])
def test_map_positions_anywhere_in_64_bits_are_clipped(at):
    canvas = np.full((16, 16), SENTINEL, np.uint32)
    draw_map(bytes([0xFF] * 16), np.zeros((3, 3), np.uint8), COLORS, canvas, at=at)
    assert (canvas == SENTINEL).all()


def test_sprite_positions_anywhere_in_64_bits_are_clipped():
    sprites = np.array([[2**63 - 1, 0, 0, 0, 0], [-(2**63), 0, 0, 0, 0], [-7, -7, 0, 0, 0]], np.int64)
    canvas = np.zeros((16, 16), np.uint32)
    draw_sprites(bytes([0xFF] * 16), sprites, COLORS, canvas)
    assert (canvas != 0).sum() == 1 and canvas[0, 0] == get_color(COLORS[2])


@pytest.mark.parametrize("rom_kind", ["bytes", "bytearray", "array"])
@pytest.mark.parametrize("colors_kind", ["bytes", "array"])
def test_rom_and_colors_may_be_uint8_arrays(rom_kind, colors_kind):
    kinds = {"bytes": bytes, "bytearray": bytearray, "array": lambda data: np.frombuffer(data, np.uint8).copy()}
    rom, tiles, sprites = bank(4), np.arange(4, dtype=np.uint8).reshape(2, 2), np.array([[3, 5, 2, 1, 3]], np.int8)
    expected = np.zeros((20, 20), np.uint32)
    tile_loops.draw_map(rom, tiles, COLORS, expected, sets=tiles % 3)
    tile_loops.draw_sprites(rom, sprites, COLORS, expected)
    canvas = np.zeros((20, 20), np.uint32)
    draw_map(kinds[rom_kind](rom), tiles, kinds[colors_kind](COLORS), canvas, sets=tiles % 3)
    draw_sprites(kinds[rom_kind](rom), sprites, kinds[colors_kind](COLORS), canvas)
    assert (canvas == expected).all()


def test_inputs_are_read_as_they_were_at_the_call():
    """A destination sharing memory with rom, tiles, sets, flips or sprites gets the pixels
    computed from the inputs before any write."""
    memory = bytearray(np.random.default_rng(2).integers(0, 256, 64 * 64 * 4, dtype=np.uint8).tobytes())
    pixels = np.frombuffer(memory, np.uint32).reshape(64, 64)
    tiles = np.frombuffer(memory, np.uint8)[:64].reshape(8, 8) % 32  # a copy: see below
    tiles_view = np.frombuffer(memory, np.uint8)[:64].reshape(8, 8)
    tiles_view[...] = tiles  # the map now lives in the pixels' first row
    flips_view = np.frombuffer(memory, np.uint8)[256:320].reshape(8, 8)
    flips_view[...] = flips_view % 4
    before = bytes(memory)
    expected = np.frombuffer(bytearray(before), np.uint32).reshape(64, 64).copy()
    tile_loops.draw_map(before, np.frombuffer(before, np.uint8)[:64].reshape(8, 8), COLORS, expected,
                        flips=np.frombuffer(before, np.uint8)[256:320].reshape(8, 8))
    draw_map(memory, tiles_view, COLORS, pixels, flips=flips_view)  # rom is the pixels' memory too
    assert (pixels == expected).all()
    sprites_memory = np.zeros((16, 16), np.uint32)
    sprites = sprites_memory.view(np.int32)[:3, :5]
    sprites[...] = [[0, 0, 1, 0, 0], [2, 3, 2, 1, 1], [5, 5, 3, 2, 3]]
    expected = sprites_memory.copy()
    tile_loops.draw_sprites(bank(4), sprites.copy(), COLORS, expected)
    draw_sprites(bank(4), sprites, COLORS, sprites_memory)
    assert (sprites_memory == expected).all()


def test_maps_whose_bank_changes_from_call_to_call_are_the_tile_loop():
    # A thread keeps its last bank decoded, and what its rows draw through, for the next call:
    # a call with one tile byte changed, fewer tiles, other tiles or the first ones again must
    # draw its own.
    generator = np.random.default_rng(9)
    first = bank(256, 1)
    one_byte_changed = bytearray(first)
    one_byte_changed[16 * 77 + 3] ^= 0x5A
    banks = [first, bytes(one_byte_changed), first[: 16 * 100], bank(256, 2), first]
    tiles = generator.integers(0, 256, (30, 32), dtype=np.uint8)
    tiles[0, 0] = 77
    flips = generator.integers(0, 4, (30, 32), dtype=np.uint8)
    for call, rom in enumerate(banks):
        canvas = generator.integers(0, 2**32, (240, 256), dtype=np.uint32)
        expected = canvas.copy()
        keywords = {"flips": flips, "at": (0, -3 * call)}
        map_tiles = tiles if len(rom) == 16 * 256 else tiles % np.uint8(len(rom) // 16)
        tile_loops.draw_map(rom, map_tiles, COLORS, expected, **keywords)
        draw_map(rom, map_tiles, COLORS, canvas, **keywords)
        assert (canvas == expected).all(), f"call {call}"


@pytest.mark.parametrize("strides", [(4, 4), (8, 0), (0, 4), (36, 4)])
def test_destination_whose_elements_overlap_gets_the_loop_result(strides):
    memory = np.zeros(200, np.uint32)
    rom = bank(8)
    tiles = np.arange(8, dtype=np.uint8).reshape(2, 4)
    ours, theirs = memory.copy(), memory.copy()
    view = lambda base: np.lib.stride_tricks.as_strided(base, (16, 32), strides, writeable=True)
    tile_loops.draw_map(rom, tiles, COLORS, view(theirs), flips=tiles % 4)
    draw_map(rom, tiles, COLORS, view(ours), flips=tiles % 4)
    assert (ours == theirs).all()


def test_keywords_bind_as_named():
    rom, tiles = bank(2), np.zeros((2, 2), np.uint8)
    canvas = np.zeros((16, 16), np.uint32)
    draw_map(rom=rom, tiles=tiles, colors=COLORS, destination=canvas, at=[1, 1], base=16)
    expected = np.zeros((16, 16), np.uint32)
    tile_loops.draw_map(rom, tiles, COLORS, expected, at=(1, 1), base=16)
    assert (canvas == expected).all()


BINDING_ROM, BINDING_TILES, BINDING_SPRITES = bank(2), np.zeros((2, 2), np.uint8), np.zeros((0, 5), np.int8)
BINDING_CANVAS = np.zeros((16, 16), np.uint32)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: draw_map(BINDING_ROM, BINDING_TILES, COLORS), "draw_map() takes exactly 4 positional arguments (3 given)"),
        (lambda: draw_map(BINDING_ROM, BINDING_TILES, COLORS, BINDING_CANVAS, None), "draw_map() takes exactly 4 positional arguments (5 given)"),
        (lambda: draw_map(BINDING_ROM, BINDING_TILES, COLORS, BINDING_CANVAS, set=None), "draw_map() got an unexpected keyword argument 'set'"),
        (lambda: draw_map(BINDING_ROM, BINDING_TILES, COLORS, BINDING_CANVAS, rom=BINDING_ROM), "draw_map() got multiple values for keyword argument 'rom'"),
        (lambda: draw_sprites(BINDING_ROM, BINDING_SPRITES, COLORS), "draw_sprites() takes exactly 4 positional arguments (3 given)"),
        (lambda: draw_sprites(BINDING_ROM, BINDING_SPRITES, COLORS, BINDING_CANVAS, 0), "draw_sprites() takes exactly 4 positional arguments (5 given)"),
    ],
    ids=["too few", "too many", "unexpected keyword", "twice", "sprites too few", "sprites too many"],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call()


ROM = bank(4)
TILES = np.zeros((2, 3), np.uint8)
CANVAS_SHAPE = (20, 20)


def map_error(**changes):
    arguments = {"rom": ROM, "tiles": TILES, "colors": COLORS, "sets": None, "flips": None, "at": (0, 0), "base": 0}
    arguments.update(changes)
    return lambda canvas: draw_map(arguments.pop("rom"), arguments.pop("tiles"), arguments.pop("colors"), canvas, **arguments)


def sprites_error(sprites, rom=ROM, colors=COLORS, base=0):
    return lambda canvas: draw_sprites(rom, sprites, colors, canvas, base=base)


def grid(values, dtype=np.uint8):
    return np.array(values, dtype)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (map_error(rom="rom"), TypeError, "expected bytes, str found"),
        (map_error(tiles=[[0]]), TypeError, "Argument 'tiles' has incorrect type (expected numpy.ndarray, got list)"),
        (map_error(colors=memoryview(COLORS)), TypeError, "expected bytes, memoryview found"),
        (map_error(rom=np.zeros((4, 16), np.uint8)), ValueError, "rom must be a one-dimensional C-contiguous uint8 array, not 2-dimensional uint8"),
        (map_error(colors=np.zeros(9, np.int8)), ValueError, "colors must be a one-dimensional C-contiguous uint8 array, not 1-dimensional int8"),
        (map_error(rom=np.zeros(128, np.uint8)[::2]), ValueError, "rom must be a one-dimensional C-contiguous uint8 array, not 1-dimensional uint8 (not contiguous)"),
        (map_error(sets=[[0]]), TypeError, "Argument 'sets' has incorrect type (expected numpy.ndarray, got list)"),
        (map_error(tiles=np.zeros(3, np.uint8)), ValueError, "tiles must have 2 dimensions, not 1"),
        (map_error(tiles=np.zeros((2, 3), np.int32)), ValueError, "tiles must be an array of uint8 or uint16, not int32"),
        (map_error(tiles=np.zeros((2, 3), ">u2")), ValueError, "tiles must be in the machine's byte order"),
        (map_error(sets=np.zeros((2, 3), np.uint16)), ValueError, "sets must be an array of uint8, not uint16"),
        (map_error(flips=np.zeros((3, 2), np.uint8)), ValueError, "flips has shape (3, 2), but tiles has shape (2, 3)"),
        (map_error(tiles=grid([[0, 0, 0], [0, 4, 0]])), IndexError, "tiles[1, 1] is tile 4, which needs rom bytes 64 to 79, but rom holds 64 bytes"),
        (map_error(base=49), IndexError, "tiles[0, 0] is tile 0, which needs rom bytes 49 to 64, but rom holds 64 bytes"),
        (map_error(base=-1), ValueError, "base must not be negative (got -1)"),
        (map_error(base=1.5), TypeError, "'float' object cannot be interpreted as an integer"),
        (map_error(at=(0,)), IndexError, "tuple index out of range"),
        (map_error(at=(0, 2**63)), OverflowError, "at[1] does not fit in 64 bits"),
        (map_error(at=(0.5, 0)), TypeError, "'float' object cannot be interpreted as an integer"),
        (map_error(colors=COLORS[:2]), IndexError, "the colour set of tiles[0, 0] is colour set 0, which needs colors[0:3], but colors holds 2 bytes"),
        (map_error(sets=grid([[0, 0, 0], [0, 0, 3]])), IndexError, "sets[1, 2] is colour set 3, which needs colors[9:12], but colors holds 9 bytes"),
        (map_error(sets=grid([[0, 2, 0], [0, 0, 0]]), colors=COLORS[:8] + b"\x40"), ValueError, "colour set 2 (sets[0, 1]) holds colors[8] = 64, not a palette index (0 to 63)"),
        (map_error(flips=grid([[0, 0, 0], [4, 0, 0]])), ValueError, "flips[1, 0] is 4: only bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set"),
        (sprites_error(np.zeros((2, 4), np.int32)), ValueError, "sprites must have 5 columns (row, column, tile, set, flips), not 4"),
        (sprites_error(np.zeros((2, 5), np.uint16)), ValueError, "sprites must be an array of signed integers (int8 to int64), not uint16"),
        (sprites_error(np.zeros((2, 5), np.uint8)), ValueError, "sprites of uint8 must be 4-byte records: a C-contiguous (N, 4) array or a one-dimensional one, not a (2, 5) array"),
        (sprites_error(grid([[0, 0, 0, 0, 8]], np.int8)), ValueError, "sprites[0, 4] is 8: only bit 0 (mirror left-right), bit 1 (mirror top-bottom) and bit 2 (behind the map) may be set"),
        (sprites_error(np.zeros((2, 5), np.float64)), ValueError, "sprites must be an array of signed integers (int8 to int64), not float64"),
        (sprites_error(grid([[0, 0, 0, 0, 0], [0, 0, -1, 0, 0]], np.int8)), IndexError, "sprites[1, 2] is tile -1, not a tile number"),
        (sprites_error(grid([[0, 0, 9, 0, 0]], np.int16)), IndexError, "sprites[0, 2] is tile 9, which needs rom bytes 144 to 159, but rom holds 64 bytes"),
        (sprites_error(grid([[0, 0, 2**63 - 1, 0, 0]], np.int64)), IndexError, "sprites[0, 2] is tile 9223372036854775807, which needs rom bytes 147573952589676412912 to 147573952589676412927, but rom holds 64 bytes"),
        (sprites_error(grid([[0, 0, 2**63 - 1, 0, 0]], np.int64), base=2**63 - 1), IndexError, "which needs rom bytes 156797324626531188719 to 156797324626531188734, but rom holds 64 bytes"),
        (sprites_error(grid([[0, 0, 0, 2**63 - 1, 0]], np.int64)), IndexError, "sprites[0, 3] is colour set 9223372036854775807, which needs colors[27670116110564327421:27670116110564327424], but colors holds 9 bytes"),
        (sprites_error(grid([[0, 0, 0, 3, 0]], np.int16)), IndexError, "sprites[0, 3] is colour set 3, which needs colors[9:12], but colors holds 9 bytes"),
        (sprites_error(grid([[0, 0, 0, -2, 0]], np.int16)), IndexError, "sprites[0, 3] is colour set -2, not a colour set number"),
        (sprites_error(grid([[0, 0, 0, 0, 0], [0, 0, 0, 0, -1]], np.int64)), ValueError, "sprites[1, 4] is -1: only bit 0"),
        (sprites_error(grid([[0, 0, 0, 0, 0]], np.int64), base=-3), ValueError, "base must not be negative (got -3)"),
    ],
)
def test_bad_input_is_refused_before_any_pixel_is_written(call, error, message):
    canvas = np.full(CANVAS_SHAPE, SENTINEL, np.uint32)
    with pytest.raises(error, match=re.escape(message)):
        call(canvas)
    assert (canvas == SENTINEL).all()


@pytest.mark.parametrize("shape", [(1, 63), (1, 64), (1, 65), (2, 100), (3, 67)])
@pytest.mark.parametrize("where", [0, 63, 64, -1])
@pytest.mark.parametrize("grid_name, dtype, value, message", [
    ("tiles", np.uint8, 4, "is tile 4, which needs rom bytes 64 to 79, but rom holds 64 bytes"),
    ("tiles", np.uint16, 4, "is tile 4, which needs rom bytes 64 to 79, but rom holds 64 bytes"),
    ("sets", np.uint8, 3, "is colour set 3, which needs colors[9:12], but colors holds 9 bytes"),
    ("flips", np.uint8, 4, "is 4: only bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set"),
])
def test_a_bad_cell_anywhere_in_a_long_grid_is_refused(shape, where, grid_name, dtype, value, message):
    # The largest value of a grid of adjacent elements is found 64 at a time and then one by one.
    grids = {"tiles": np.zeros(shape, np.uint8), "sets": None, "flips": None}
    grids[grid_name] = np.zeros(shape, dtype)
    bad = np.unravel_index(where % (shape[0] * shape[1]), shape)
    grids[grid_name][bad] = value
    canvas = np.full(CANVAS_SHAPE, SENTINEL, np.uint32)
    with pytest.raises(IndexError if grid_name != "flips" else ValueError,
                       match=re.escape(f"{grid_name}[{bad[0]}, {bad[1]}] {message}")):
        draw_map(ROM, grids["tiles"], COLORS, canvas, sets=grids["sets"], flips=grids["flips"])
    assert (canvas == SENTINEL).all()


# A C-contiguous (n, 5) int32 table is checked eight sprites at a time: a bad field is found
# in any sprite of a block or of the few past the last block, at the first value past each
# limit, and negative values too.
BAD_FIELDS = [
    (2, 4, IndexError, "is tile 4, which needs rom bytes 64 to 79"),
    (2, -1, IndexError, "is tile -1, not a tile number"),
    (2, -(2**31), IndexError, "is tile -2147483648, not a tile number"),
    (2, 2**31 - 1, IndexError, "is tile 2147483647, which needs rom bytes"),
    (3, 3, IndexError, "is colour set 3, which needs colors[9:12], but colors holds 9 bytes"),
    (3, -1, IndexError, "is colour set -1, not a colour set number"),
    (4, 8, ValueError, "is 8: only bit 0"),
    (4, -1, ValueError, "is -1: only bit 0"),
]


@pytest.mark.parametrize("count, bad", [(1, 0), (7, 6), (8, 0), (8, 7), (9, 8), (16, 11), (21, 20), (40, 33)])
@pytest.mark.parametrize("column, value, error, message", BAD_FIELDS)
def test_a_bad_field_anywhere_in_an_int32_table_is_refused(count, bad, column, value, error, message):
    sprites = np.array([[k % 20, k % 13, k % 4, k % 3, k % 4] for k in range(count)], np.int32)
    sprites[bad, column] = value
    canvas = np.full(CANVAS_SHAPE, SENTINEL, np.uint32)
    with pytest.raises(error, match=re.escape(f"sprites[{bad}, {column}] {message}")):
        draw_sprites(ROM, sprites, COLORS, canvas)
    assert (canvas == SENTINEL).all()


@pytest.mark.parametrize("count", [1, 8, 13])
@pytest.mark.parametrize("base", [0, 5])
def test_int32_tables_at_every_limit_are_the_tile_loop(count, base):
    # the last tile rom holds from base, the last colour set, both flip bits, positions at
    # the ends of int32 and just inside each edge
    rom = bytes(base) + bank(4, 3)
    positions = [(-(2**31), 2**31 - 1), (2**31 - 1, 0), (-7, 19), (19, -7), (12, 12)]
    sprites = np.array([[*positions[k % 5], 3, 2, 3 - k % 4] for k in range(count)], np.int32)
    canvas = np.random.default_rng(count).integers(0, 2**32, CANVAS_SHAPE, dtype=np.uint32)
    expected = canvas.copy()
    tile_loops.draw_sprites(rom, sprites, COLORS, expected, base=base)
    draw_sprites(rom, sprites, COLORS, canvas, base=base)
    assert (canvas == expected).all()


@pytest.mark.parametrize(
    "destination, error, message",
    [
        (None, TypeError, "Argument 'destination' has incorrect type (expected numpy.ndarray, got NoneType)"),
        (np.zeros((4, 4), np.int32), ValueError, "Buffer dtype mismatch, expected 'uint32_t' but got 'int'"),
        (np.zeros(4, np.uint32), ValueError, "Buffer has wrong number of dimensions (expected 2, got 1)"),
    ],
)
@pytest.mark.parametrize("function", ["draw_map", "draw_sprites"])
def test_destinations_are_pixel_arrays(destination, error, message, function):
    calls = {
        "draw_map": lambda: draw_map(ROM, TILES, COLORS, destination),
        "draw_sprites": lambda: draw_sprites(ROM, np.zeros((1, 5), np.int8), COLORS, destination),
    }
    with pytest.raises(error, match=re.escape(message)):
        calls[function]()

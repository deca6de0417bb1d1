"""draw_sprites' frame options (4-byte records, tall sprites, sprites behind the map, the first
sprite on top, at, palette, coverage, uint8 destinations) against the pixel-by-pixel reference."""

import re

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference
from layer_views import KINDS, bank, view_of
from pixmural.layers import draw_map, draw_sprites
from pixmural.tilepx import get_color

COLORS = bytes([0x0D, 0x16, 0x27, 0x30, 0x01, 0x21, 0x11, 0x2A, 0x3F, 0x05, 0x25, 0x35])  # four sets
RECORD_KINDS = ["rows", "flat", "strided", "bytes", "bytearray"]


def records_as(records, kind):
    """(N, 4) uint8 records as the caller may hold them."""
    if kind == "rows":
        return records
    if kind == "flat":
        return records.reshape(-1)
    if kind == "strided":
        spread = np.zeros(2 * records.size, np.uint8)
        spread[::2] = records.reshape(-1)
        return spread[::2]
    return {"bytes": bytes, "bytearray": bytearray}[kind](records.tobytes())


def both_ways(rom, sprites, destination, **keywords):
    theirs = destination.copy()
    draw_sprites(rom, sprites, COLORS, destination, **keywords)
    reference.draw_sprites(rom, sprites, COLORS, theirs, **keywords)
    return destination, theirs


@settings(max_examples=200, deadline=None)
@given(
    count=st.integers(0, 14),
    records=st.one_of(st.none(), st.sampled_from(RECORD_KINDS)),
    dtype=st.sampled_from([np.int8, np.int16, np.int32, np.int64]),
    height=st.sampled_from([8, 16]),
    at=st.tuples(st.integers(-40, 40), st.integers(-40, 40)),
    first_on_top=st.booleans(),
    kind=st.sampled_from(KINDS),
    coverage_kind=st.one_of(st.none(), st.sampled_from(KINDS)),
    coverage_bool=st.booleans(),
    indexed=st.booleans(),
    with_palette=st.booleans(),
    seed=st.integers(0, 2**32 - 1),
)
def test_draw_sprites_options_are_the_reference(count, records, dtype, height, at, first_on_top, kind, coverage_kind,
                                                coverage_bool, indexed, with_palette, seed):
    generator = np.random.default_rng(seed)
    rom = bank(512, seed % 5)
    size = (40, 44)
    if records is None:
        sprites = np.stack(
            [
                generator.integers(-20, 50, count),
                generator.integers(-12, 52, count),
                generator.integers(0, 127 if dtype == np.int8 else 511, count),
                generator.integers(0, 4, count),
                generator.integers(0, 8, count),
            ],
            axis=1,
        ).astype(dtype)
    else:
        sprites = records_as(generator.integers(0, 256, (count, 4), dtype=np.uint8), records)
    destination = view_of(generator.integers(0, 256 if indexed else 2**32, size).astype(np.uint8 if indexed else np.uint32), kind)
    coverage = None
    if coverage_kind is not None:
        coverage = view_of(generator.integers(0, 2, size).astype(bool if coverage_bool else np.uint8), coverage_kind)
    palette = generator.integers(0, 2**32, 64, dtype=np.uint32) if with_palette and not indexed else None
    before = None if coverage is None else coverage.copy()
    ours, theirs = both_ways(rom, sprites, destination, at=at, height=height, first_on_top=first_on_top,
                             palette=palette, coverage=coverage)
    assert (ours == theirs).all()
    if coverage is not None:
        assert (coverage == before).all()  # read only


SOLID = bytes([0xFF] * 8 + [0x00] * 8)  # every pixel colour index 1
TOP_ROW = bytes([0xFF] + [0] * 7 + [0xFF] + [0] * 7)  # row 0 colour index 3, the rest 0


@pytest.mark.parametrize("flips", [0, 1, 2, 3])
@pytest.mark.parametrize("row", [-15, -9, -8, -1, 0, 5, 9, 15])
@pytest.mark.parametrize("column", [-7, -3, 0, 3, 7])
def test_a_tall_sprite_cut_by_every_edge_is_the_reference(row, column, flips):
    rom = bank(6, 1)
    destination = np.zeros((16, 10), np.uint32)
    sprites = np.array([[row, column, 4, 2, flips]], np.int32)
    ours, theirs = both_ways(rom, sprites, destination, height=16)
    assert (ours == theirs).all()


def test_a_tall_sprite_is_two_tiles_mirrored_as_a_whole():
    rom = TOP_ROW + SOLID  # tile 0 only its top row, tile 1 all colour index 1
    canvas = np.zeros((16, 8), np.uint32)
    draw_sprites(rom, np.array([[0, 0, 0, 0, 2]], np.int8), COLORS, canvas, height=16)
    # Upside down: tile 1 on top (its own rows mirrored), tile 0 below with its top row last.
    assert (canvas[:8] == get_color(COLORS[0])).all()
    assert (canvas[15] == get_color(COLORS[2])).all() and (canvas[8:15] == 0).all()


def test_the_first_sprite_on_top_decides_even_when_covered():
    """A behind sprite listed first and covered keeps the destination's pixel, and the front sprite
    listed after it does not show there either; where the behind sprite is transparent or not
    covered, the front one and the behind one show as drawn."""
    rom = SOLID + TOP_ROW
    coverage = np.zeros((8, 16), np.uint8)
    coverage[:, :4] = 1
    sprites = np.array([[0, 0, 0, 0, 4], [0, 2, 1, 1, 0]], np.int16)  # behind solid; front top row
    canvas = np.full((8, 16), 7, np.uint32)
    draw_sprites(rom, sprites, COLORS, canvas, first_on_top=True, coverage=coverage)
    assert (canvas[:, :4] == 7).all()  # covered: neither sprite
    assert (canvas[:, 4:8] == get_color(COLORS[0])).all()  # the behind sprite, not covered
    assert (canvas[0, 8:10] == get_color(COLORS[5])).all() and (canvas[1:, 8:] == 7).all()
    in_order = np.full((8, 16), 7, np.uint32)
    draw_sprites(rom, sprites, COLORS, in_order, coverage=coverage)
    assert (in_order[0, 2:10] == get_color(COLORS[5])).all() and (in_order[1:, :4] == 7).all()
    no_coverage = np.full((8, 16), 7, np.uint32)
    draw_sprites(rom, sprites, COLORS, no_coverage, first_on_top=True)
    assert (no_coverage[:, :8] == get_color(COLORS[0])).all()


@pytest.mark.parametrize("first_on_top", [False, True])
@pytest.mark.parametrize("behind_first", [False, True])
@pytest.mark.parametrize("row", [-15, -9, -1, 0, 3, 9, 15])
@pytest.mark.parametrize("column", [-7, -3, 0, 2, 7])
@pytest.mark.parametrize("width", [10, 5])
def test_a_tall_sprite_behind_the_map_cut_by_every_edge_over_or_under_a_front_one(width, row, column, behind_first,
                                                                                   first_on_top):
    """The behind sprite's covered pixels keep the destination's (also where the front sprite,
    drawn first when the first is on top, went before), its others and the front one's as drawn;
    also on a destination narrower than a sprite."""
    rom = bank(8, 4)
    generator = np.random.default_rng((row + 20) * 100 + column + 10)
    coverage = generator.integers(0, 3, (16, width), dtype=np.uint8)
    behind, front = [row, column, 2, 1, 4 | (row & 3)], [row + 3, column + 1, 4, 3, column & 3]
    sprites = np.array([behind, front] if behind_first else [front, behind], np.int32)
    destination = generator.integers(0, 2**32, (16, width), dtype=np.uint32)
    ours, theirs = both_ways(rom, sprites, destination, height=16, coverage=coverage, first_on_top=first_on_top)
    assert (ours == theirs).all()


@pytest.mark.parametrize("count", [3, 64, 100])
@pytest.mark.parametrize("height", [8, 16])
def test_many_records_behind_the_map_the_first_on_top_are_the_reference(count, height):
    """Every record behind the map, piled onto a small destination: more than a frame's
    sprites, each with the pixels it keeps."""
    generator = np.random.default_rng(count + height)
    records = generator.integers(0, 256, (count, 4), dtype=np.uint8)
    records[:, 0] %= 40
    records[:, 3] %= 40
    records[:, 2] |= 0x20
    destination = generator.integers(0, 2**32, (40, 44), dtype=np.uint32)
    coverage = generator.integers(0, 2, (40, 44), dtype=np.uint8)
    ours, theirs = both_ways(bank(512, 3), records, destination, height=height, first_on_top=True,
                             coverage=coverage, at=(-4, -3))
    assert (ours == theirs).all()


@pytest.mark.parametrize("first_on_top", [False, True])
def test_a_coverage_in_the_pixels_of_the_destination_is_read_as_at_the_call(first_on_top):
    generator = np.random.default_rng(9)
    memory = generator.integers(0, 2**32, (24, 24), dtype=np.uint32) & 0x01010101
    coverage = memory.view(np.uint8)[:, :24]  # the low bytes of the first six pixels of each row, and so on
    sprites = generator.integers(0, 256, (30, 4), dtype=np.uint8)
    sprites[:, 0] %= 20
    sprites[:, 3] %= 20
    sprites[:, 2] |= 0x20
    rom = bank(256, 2)
    expected = memory.copy()
    reference.draw_sprites(rom, sprites, COLORS, expected, first_on_top=first_on_top, coverage=expected.view(np.uint8)[:, :24].copy())
    draw_sprites(rom, sprites, COLORS, memory, first_on_top=first_on_top, coverage=coverage)
    assert (memory == expected).all()


@pytest.mark.parametrize("height", [8, 16])
@pytest.mark.parametrize("kind", RECORD_KINDS)
def test_records_are_drawn_as_their_table_rows_whatever_their_unused_bits(height, kind):
    generator = np.random.default_rng(4)
    records = generator.integers(0, 256, (40, 4), dtype=np.uint8)
    records[:, 2] |= 0b11100  # bits 2-4 mean nothing
    rom = bank(512, 2)
    coverage = generator.integers(0, 2, (64, 64), dtype=np.uint8)
    table = np.array(reference.sprite_table(records, height), np.int64)
    for first_on_top in (False, True):
        ours = np.zeros((64, 64), np.uint32)
        draw_sprites(rom, records_as(records, kind), COLORS, ours, height=height, coverage=coverage,
                     first_on_top=first_on_top)
        theirs = np.zeros((64, 64), np.uint32)
        draw_sprites(rom, table, COLORS, theirs, height=height, coverage=coverage, first_on_top=first_on_top)
        assert (ours == theirs).all()


def test_at_moves_every_sprite():
    rom = bank(8, 3)
    sprites = np.array([[3, 4, 1, 0, 0], [6, 30, 2, 1, 3]], np.int32)  # the second cut by the right edge
    moved = np.zeros((40, 40), np.uint32)
    draw_sprites(rom, sprites, COLORS, moved[5:, 7:])
    at = np.zeros((40, 40), np.uint32)
    draw_sprites(rom, sprites, COLORS, at, at=(5, 7))
    assert (moved == at).all()


def test_a_frame_of_palette_indices_is_the_frame_in_any_palette():
    generator = np.random.default_rng(8)
    rom = bank(256, 5)
    sprites = generator.integers(0, 256, (24, 4), dtype=np.uint8)
    palette = generator.integers(0, 2**32, 64, dtype=np.uint32)
    indices = np.full((48, 48), 0x0F, np.uint8)
    pixels = np.full((48, 48), palette[0x0F], np.uint32)
    draw_sprites(rom, sprites, COLORS, indices, first_on_top=True)
    draw_sprites(rom, sprites, COLORS, pixels, first_on_top=True, palette=palette)
    assert (palette[indices] == pixels).all()


def test_the_frame_of_the_three_calls():
    """Status band, the wrapped field with its coverage, and tall records first on top with
    sprites behind the field: the reference for each of the three calls."""
    generator = np.random.default_rng(12)
    rom = bank(512, 7)
    band = generator.integers(0, 256, (4, 32), dtype=np.uint8)
    field = generator.integers(0, 256, (60, 64), dtype=np.uint8)
    sets = generator.integers(0, 4, (60, 64), dtype=np.uint8)
    records = generator.integers(0, 256, (64, 4), dtype=np.uint8)
    ours, theirs = np.zeros((240, 256), np.uint32), np.zeros((240, 256), np.uint32)
    covered, expected_coverage = np.zeros((208, 256), np.uint8), np.zeros((208, 256), np.uint8)
    for frame, covers, module in ((ours, covered, None), (theirs, expected_coverage, reference)):
        draw = draw_map if module is None else module.draw_map
        sprites = draw_sprites if module is None else module.draw_sprites
        draw(rom, band, COLORS, frame[:32], at=(0, -13), wrap=True, background=0x0F)
        draw(rom, field, COLORS, frame[32:], sets=sets, at=(-101, 77), wrap=True, background=0x0F, coverage=covers)
        sprites(rom, records, COLORS, frame[32:], height=16, first_on_top=True, coverage=covers, at=(-32, 0))
    assert (covered == expected_coverage).all() and (ours == theirs).all()


@pytest.mark.parametrize("first_on_top", [False, True])
def test_records_and_coverage_in_the_destinations_memory_are_read_as_at_the_call(first_on_top):
    generator = np.random.default_rng(6)
    memory = generator.integers(0, 256, (40, 64), dtype=np.uint8)
    memory[:, 8:] %= 2  # the coverage: the destination itself
    rom = bank(256, 9)
    before = memory.copy()
    expected = before.copy()
    reference.draw_sprites(rom, before[:4].reshape(-1)[:64], COLORS, expected, first_on_top=first_on_top,
                           coverage=before)
    draw_sprites(rom, memory[:4].reshape(-1)[:64], COLORS, memory, first_on_top=first_on_top, coverage=memory)
    assert (memory == expected).all()


CANVAS = (16, 16)


def records_error(sprites, **keywords):
    return lambda canvas: draw_sprites(bank(256), sprites, COLORS, canvas, **keywords)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (records_error(np.zeros((1, 5), np.int8), height=12), ValueError, "height must be 8 or 16, not 12"),
        (records_error(bytes(7)), ValueError, "sprites holds 7 bytes, not a whole number of 4-byte records"),
        (records_error(np.zeros(6, np.uint8)), ValueError, "sprites holds 6 bytes, not a whole number of 4-byte records"),
        (records_error(np.zeros((3, 8), np.uint8)[:, ::2]), ValueError,
         "sprites of uint8 must be 4-byte records: a C-contiguous (N, 4) array or a one-dimensional one, not a strided (3, 4) array"),
        (records_error(np.zeros((2, 2, 4), np.uint8)), ValueError,
         "sprites of uint8 must be 4-byte records: a C-contiguous (N, 4) array or a one-dimensional one, not a 3-dimensional array"),
        (lambda canvas: draw_sprites(bank(256), np.array([[0, 1, 0, 0]], np.uint8), COLORS, canvas, height=16),
         IndexError,
         "sprites[0, 1] selects tiles 256 and 257 of a sprite 16 tall, which need rom bytes 4096 to 4127, but rom holds 4096 bytes"),
        (lambda canvas: draw_sprites(bank(3), bytes([0, 0, 0, 0, 0, 2, 0, 0]), COLORS, canvas, height=16),
         IndexError,
         "sprites[5] selects tiles 2 and 3 of a sprite 16 tall, which need rom bytes 32 to 63, but rom holds 48 bytes"),
        (lambda canvas: draw_sprites(bank(3), np.array([[0, 0, 2, 0, 0]], np.int16), COLORS, canvas, height=16),
         IndexError,
         "sprites[0, 2] selects tiles 2 and 3 of a sprite 16 tall, which need rom bytes 32 to 63, but rom holds 48 bytes"),
        (lambda canvas: draw_sprites(bank(3), bytes([0, 3, 0, 0]), COLORS, canvas), IndexError,
         "sprites[1] is tile 3, which needs rom bytes 48 to 63, but rom holds 48 bytes"),
        (lambda canvas: draw_sprites(bank(3), bytes([0, 0, 0, 0, 9, 0, 0xE3, 0]), COLORS[:9], canvas), IndexError,
         "sprites[6] is colour set 3, which needs colors[9:12], but colors holds 9 bytes"),
        (lambda canvas: draw_sprites(bank(3), np.array([[0, 0, 0x41, 0]], np.uint8), COLORS[:3] + bytes([64, 0, 0]), canvas),
         ValueError, "colour set 1 (sprites[0, 2]) holds colors[3] = 64, not a palette index (0 to 63)"),
        (records_error(np.zeros((1, 5), np.int8), first_on_top=True, palette=np.zeros(64, np.uint16)), ValueError,
         "palette must be a one-dimensional array of 64 uint32, not 64 uint16"),
        (records_error(np.zeros((1, 5), np.int8), coverage=np.zeros((16, 15), np.uint8)), ValueError,
         "coverage has shape (16, 15), but destination has shape (16, 16)"),
        (records_error(np.zeros((1, 5), np.int8), coverage=np.zeros(CANVAS, np.float32)), ValueError,
         "coverage must be an array of uint8 or bool, not float32"),
        (records_error(np.zeros((1, 5), np.int8), coverage=[[0]]), TypeError,
         "Argument 'coverage' has incorrect type (expected numpy.ndarray, got list)"),
        (records_error(np.zeros((1, 5), np.int8), at=(0, 2**63)), OverflowError, "at[1] does not fit in 64 bits"),
        (records_error([[0, 0, 0, 0, 0]]), TypeError, "Argument 'sprites' has incorrect type (expected numpy.ndarray, got list)"),
    ],
)
def test_bad_input_is_refused_before_any_pixel_is_written(call, error, message):
    canvas = np.full(CANVAS, 5, np.uint32)
    with pytest.raises(error, match=re.escape(message)):
        call(canvas)
    assert (canvas == 5).all()


def test_a_uint8_destination_takes_no_palette_and_changes_nothing_when_refused():
    canvas = np.full(CANVAS, 5, np.uint8)
    with pytest.raises(ValueError, match=re.escape("palette must be None for a uint8 destination, which gets palette indices")):
        draw_sprites(bank(4), bytes(4), COLORS, canvas, palette=np.zeros(64, np.uint32))
    assert (canvas == 5).all()


@pytest.mark.parametrize(
    "row, at_row, drawn",
    [(2**63 - 1, 5, False), (-(2**63), -1, False), (2**62, -(2**62), True), (-(2**62), 2**62 + 3, True)],
)
def test_positions_plus_at_anywhere_in_64_bits(row, at_row, drawn):
    """A sum past 64 bits is far outside the destination; one that fits is drawn where it says."""
    rom = SOLID
    canvas = np.zeros((16, 16), np.uint32)
    draw_sprites(rom, np.array([[row, 2, 0, 0, 0]], np.int64), COLORS, canvas, at=(at_row, 1))
    expected = np.zeros((16, 16), np.uint32)
    if drawn:
        top = row + at_row
        expected[top : top + 8, 3:11] = get_color(COLORS[0])
    assert (canvas == expected).all()

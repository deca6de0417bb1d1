"""pixmural.layers with many colour sets and with colours that change from call to call: the walks
make tables of a colour set's pixels when they first meet the set, and keep some from one call to
the next, which must never show a set's old colours."""

import numpy as np
import pytest

import tile_loops
from pixmural.layers import draw_map, draw_sprites


def colors_of(set_count, seed):
    return np.random.default_rng(seed).integers(0, 64, 3 * set_count, dtype=np.uint8).tobytes()


def changed(colors, first_set, stop_set, seed):
    """`colors` with the sets [first_set, stop_set) given other palette indices."""
    result = bytearray(colors)
    result[3 * first_set : 3 * stop_set] = colors_of(stop_set - first_set, seed)
    return bytes(result)


@pytest.mark.parametrize("set_count", [1, 8, 9, 17, 256])
def test_maps_of_many_colour_sets_changing_from_call_to_call_are_the_tile_loop(set_count):
    generator = np.random.default_rng(set_count)
    rom = generator.integers(0, 256, 16 * 256, dtype=np.uint8).tobytes()
    tiles = generator.integers(0, 256, (30, 32), dtype=np.uint8)
    sets = generator.integers(0, set_count, (30, 32), dtype=np.uint8)
    flips = generator.integers(0, 4, (30, 32), dtype=np.uint8)
    first = colors_of(set_count, 1)
    # The same sets again, then half of them changed, then other sets with the first colours,
    # then the first colours again.
    calls = [first, first, changed(first, 0, (set_count + 1) // 2, 2), changed(first, set_count // 2, set_count, 3),
             first]
    for call, colors in enumerate(calls):
        canvas = generator.integers(0, 2**32, (240, 256), dtype=np.uint32)
        expected = canvas.copy()
        tile_loops.draw_map(rom, tiles, colors, expected, sets=sets, flips=flips, at=(call, -call))
        draw_map(rom, tiles, colors, canvas, sets=sets, flips=flips, at=(call, -call))
        assert (canvas == expected).all(), f"call {call}"


@pytest.mark.parametrize("set_count", [1, 8, 9, 70])
def test_sprites_of_many_colour_sets_are_the_tile_loop(set_count):
    generator = np.random.default_rng(set_count)
    rom = generator.integers(0, 256, 16 * 256, dtype=np.uint8).tobytes()
    count = 64
    sprites = np.stack(
        [generator.integers(-6, 238, count), generator.integers(-6, 254, count), generator.integers(0, 256, count),
         generator.integers(0, set_count, count), np.arange(count) % 4],
        axis=1,
    ).astype(np.int32)
    for colors in [colors_of(set_count, 1), colors_of(set_count, 2)]:
        canvas = generator.integers(0, 2**32, (240, 256), dtype=np.uint32)
        expected = canvas.copy()
        tile_loops.draw_sprites(rom, sprites, colors, expected)
        draw_sprites(rom, sprites, colors, canvas)
        assert (canvas == expected).all()

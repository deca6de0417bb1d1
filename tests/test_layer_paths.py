"""pixmural.layers against the tilepx loop where the walks part ways: destinations at every
alignment, with padded rows, maps wider than the destination, inputs in the destination's own
memory. The suite runs on the fast walks; the last test reruns these and the layer tests with
PIXMURAL_LOOPS=exact, so both walks are compared with the loop."""

import os
import subprocess
import sys

import numpy as np
import pytest

import tile_loops
from pixmural.layers import draw_map, draw_sprites

COLORS = bytes([0x0D, 0x16, 0x27, 0x30, 0x01, 0x21, 0x11, 0x2A, 0x3F, 0x05, 0x1A, 0x2C])


def bank(tiles, seed=0):
    return np.random.default_rng(seed).integers(0, 256, 16 * tiles, dtype=np.uint8).tobytes()


def canvas_at(offset, rows, columns, pad=0, seed=1):
    """A rows x columns pixel array of random pixels whose first pixel is `offset` bytes past a
    64-byte boundary, each row `pad` pixels longer than the array shows."""
    pitch = 4 * (columns + pad)
    memory = np.zeros(rows * pitch + 128, np.uint8)
    start = (-memory.ctypes.data) % 64 + offset
    view = memory[start : start + rows * pitch].view(np.uint32).reshape(rows, columns + pad)[:, :columns]
    view[...] = np.random.default_rng(seed).integers(0, 2**32, view.shape, dtype=np.uint32)
    return view


def random_map(shape, tiles, seed, wide=False):
    generator = np.random.default_rng(seed)
    numbers = generator.integers(0, tiles, shape, dtype=np.uint16 if wide else np.uint8)
    return numbers, generator.integers(0, 4, shape, dtype=np.uint8), generator.integers(0, 4, shape, dtype=np.uint8)


def same_as_loop(call, reference, canvas):
    expected = canvas.copy()
    reference(expected)
    call(canvas)
    assert (canvas == expected).all()


@pytest.mark.parametrize("offset", range(0, 32, 4))
@pytest.mark.parametrize(
    "shape, at, size, pad",
    [
        ((30, 32), (0, 0), (240, 256), 0),       # a whole screen
        ((31, 33), (-3, -5), (240, 256), 0),     # cut on every side
        ((4, 40), (5, -7), (40, 300), 0),        # wider than the destination
        ((6, 5), (-2, 3), (45, 37), 3),          # padded rows, odd widths
        ((3, 1), (1, 2), (30, 9), 1),            # a single column of cells
        ((2, 2), (0, -12), (20, 6), 0),          # rows shorter than a vector
        ((3, 130), (-3, -5), (17, 1024), 0),     # rows 4 KiB apart (one cache set), cut
        ((3, 126), (2, 3), (17, 1000), 24),      # padded rows 4 KiB apart
    ],
)
def test_draw_map_at_any_alignment_is_the_tile_loop(offset, shape, at, size, pad):
    rom = bank(256, offset)
    tiles, sets, flips = random_map(shape, 256, offset + shape[1])
    canvas = canvas_at(offset, *size, pad=pad)
    keywords = {"sets": sets, "flips": flips, "at": at}
    same_as_loop(lambda out: draw_map(rom, tiles, COLORS, out, **keywords),
                 lambda out: tile_loops.draw_map(rom, tiles, COLORS, out, **keywords), canvas)


@pytest.mark.parametrize("wide", [False, True])
@pytest.mark.parametrize("flipped", [False, True])
@pytest.mark.parametrize(
    "kind", ["plain", "reversed rows", "strided map", "rows 4 KiB apart", "transposed", "transposed, reversed"]
)
def test_draw_map_kinds_of_grids_are_the_tile_loop(wide, flipped, kind):
    rom = bank(300 if wide else 256, 3)
    tiles, sets, flips = random_map((12, 14), 300 if wide else 256, 4, wide)
    if kind == "strided map":
        tiles, sets = np.ascontiguousarray(tiles.T).T, np.repeat(sets, 2, axis=1)[:, ::2]
    canvas = canvas_at(12, 90, 100)
    if kind == "reversed rows":
        canvas = canvas[::-1]
    if kind == "rows 4 KiB apart":
        canvas = canvas_at(12, 90, 100, pad=924)
    if kind.startswith("transposed"):  # columns of adjacent pixels
        canvas = canvas_at(8, 100, 90).T
    if kind == "transposed, reversed":
        canvas = canvas[:, ::-1]
    keywords = {"sets": sets, "flips": flips if flipped else None, "at": (-4, 3)}
    same_as_loop(lambda out: draw_map(rom, tiles, COLORS, out, **keywords),
                 lambda out: tile_loops.draw_map(rom, tiles, COLORS, out, **keywords), canvas)


def test_each_call_draws_the_bank_as_it_is_at_that_call():
    """Calls one after another on the same rom object and others: a tile's bytes changed in
    place, a map reaching past the tiles the last one used, another base, another rom."""
    rom = np.frombuffer(bank(256, 7), np.uint8).copy()
    tiles, sets, flips = random_map((6, 7), 64, 8)
    canvas = canvas_at(0, 48, 56)

    def changed_tile(data):
        data[16 * int(tiles[2, 3]) + 5] ^= 0x5A

    steps = [
        ("first", lambda data: None, tiles, 0),
        ("a used tile changed in place", changed_tile, tiles, 0),
        ("the same again", lambda data: None, tiles, 0),
        ("higher tiles", lambda data: None, tiles + 150, 0),
        ("fewer tiles", lambda data: None, tiles % 8, 0),
        ("another base", lambda data: None, tiles, 16),
        ("the last tile changed", lambda data: data.__setitem__(-1, data[-1] ^ 0xFF), tiles + 191, 0),
    ]
    for name, change, numbers, base in steps:
        change(rom)
        expected = canvas.copy()
        tile_loops.draw_map(rom.tobytes()[base:], numbers, COLORS, expected, sets=sets, flips=flips)
        draw_map(rom, numbers, COLORS, canvas, sets=sets, flips=flips, base=base)
        assert (canvas == expected).all(), name
    other = np.frombuffer(bank(256, 9), np.uint8)
    expected = canvas.copy()
    tile_loops.draw_map(other.tobytes(), tiles, COLORS, expected, sets=sets)
    draw_map(other, tiles, COLORS, canvas, sets=sets)
    assert (canvas == expected).all(), "another rom"


def test_inputs_in_the_destinations_memory_are_read_before_any_write():
    """rom, colors, tiles, sets and flips all live in the destination's rows that are drawn."""
    memory = np.zeros((64, 64), np.uint32)
    memory[...] = np.random.default_rng(5).integers(0, 2**32, memory.shape, dtype=np.uint32)
    raw = memory.view(np.uint8).reshape(-1)
    raw[: 16 * 64] = np.frombuffer(bank(64, 6), np.uint8)
    raw[1024 : 1024 + len(COLORS)] = np.frombuffer(COLORS, np.uint8)
    tiles = raw[2048 : 2048 + 64].reshape(8, 8)
    tiles[...] = tiles % 64
    sets = raw[2304 : 2304 + 64].reshape(8, 8)
    sets[...] = sets % 4
    flips = raw[2560 : 2560 + 64].reshape(8, 8)
    flips[...] = flips % 4
    before = memory.copy()
    braw = before.view(np.uint8).reshape(-1)
    args = (bytes(braw[:1024]), braw[2048:2112].reshape(8, 8).copy(), bytes(braw[1024:1036]))
    expected = before.copy()
    tile_loops.draw_map(args[0], args[1], args[2], expected, sets=braw[2304:2368].reshape(8, 8).copy(),
                        flips=braw[2560:2624].reshape(8, 8).copy(), at=(0, 0))
    draw_map(raw[:1024], tiles, raw[1024:1036], memory, sets=sets, flips=flips, at=(0, 0))
    assert (memory == expected).all()


@pytest.mark.parametrize("offset", range(0, 32, 4))
@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.int64])
def test_draw_sprites_at_any_alignment_is_the_tile_loop(offset, dtype):
    generator = np.random.default_rng(offset)
    count = 60
    sprites = np.stack(
        [generator.integers(-9, 50, count), generator.integers(-9, 60, count), generator.integers(0, 40, count),
         generator.integers(0, 4, count), generator.integers(0, 4, count)],
        axis=1,
    ).astype(dtype)
    rom = bank(40, offset)
    canvas = canvas_at(offset, 44, 53, pad=2)
    same_as_loop(lambda out: draw_sprites(rom, sprites, COLORS, out),
                 lambda out: tile_loops.draw_sprites(rom, sprites, COLORS, out), canvas)


@pytest.mark.parametrize("width", [1, 5, 7, 8, 9, 15, 16, 23])
def test_sprites_cut_by_each_edge_at_every_column_are_the_tile_loop(width):
    # Every column from wholly left of the destination to wholly right of it, in every flip,
    # some also cut at the top or bottom, onto destinations narrower and wider than a sprite
    # and lower than one.
    columns = np.arange(-9, width + 2)
    count = len(columns) * 4
    sprites = np.stack(
        [np.tile([-3, 0, 2, 6], len(columns)), np.repeat(columns, 4), np.arange(count) % 40,
         np.arange(count) % 4, np.arange(count) // 2 % 4],
        axis=1,
    ).astype(np.int16)
    rom = bank(40, width)
    for offset, height in [(0, 12), (12, 12), (4, 5)]:
        same_as_loop(lambda out: draw_sprites(rom, sprites, COLORS, out),
                     lambda out: tile_loops.draw_sprites(rom, sprites, COLORS, out),
                     canvas_at(offset, height, width, pad=1))


def test_sprites_of_colour_sets_past_255_are_the_tile_loop():
    colors = np.random.default_rng(8).integers(0, 64, 3 * 400, dtype=np.uint8).tobytes()
    sprites = np.array([[2, 3, 1, 399, 1], [5, -2, 2, 256, 2], [9, 9, 3, 255, 3], [1, 1, 0, 300, 0]], np.int16)
    rom = bank(4, 8)
    same_as_loop(lambda out: draw_sprites(rom, sprites, colors, out),
                 lambda out: tile_loops.draw_sprites(rom, sprites, colors, out), canvas_at(0, 20, 20))


@pytest.mark.parametrize("bad_set", [0, 2, 5])
def test_sprites_beside_unused_colour_sets_that_are_not_palette_indices_are_the_tile_loop(bad_set):
    colors = bytearray(np.random.default_rng(bad_set).integers(0, 64, 3 * 6, dtype=np.uint8).tobytes()) + b"\x01"
    colors[3 * bad_set + 1] = 0xC7  # no sprite uses this set
    used = [s for s in range(6) if s != bad_set]
    sprites = np.array([[r * 3 - 2, r * 5 - 3, r % 4, used[r % 5], r % 4] for r in range(12)], np.int32)
    rom = bank(4, 3)
    same_as_loop(lambda out: draw_sprites(rom, sprites, bytes(colors), out),
                 lambda out: tile_loops.draw_sprites(rom, sprites, bytes(colors), out), canvas_at(4, 30, 40))


@pytest.mark.parametrize("bad_byte", [0, 7, 8, 15, 16, 17])
def test_a_packed_table_using_a_colour_set_that_is_not_palette_indices_is_refused(bad_byte):
    # Bytes in the words of eight and in the tail, each seen by the check of all colour sets.
    colors = bytearray(np.random.default_rng(bad_byte).integers(0, 64, 3 * 6, dtype=np.uint8).tobytes()) + b"\xff"
    colors[bad_byte] = 0x40
    bad_set = bad_byte // 3
    sprites = np.array([[r, r, r % 4, (bad_set + r) % 6, r % 4] for r in range(9)], np.int32)
    canvas = np.full((20, 20), 7, np.uint32)
    first = next(r for r in range(9) if (bad_set + r) % 6 == bad_set)
    with pytest.raises(ValueError, match=rf"colour set {bad_set} \(sprites\[{first}, 3\]\) holds colors\[{bad_byte}\] = 64"):
        draw_sprites(bank(4, 3), sprites, bytes(colors), canvas)
    assert (canvas == 7).all()


def test_sprites_in_the_destinations_memory_are_read_before_any_write():
    memory = np.zeros((32, 40), np.uint32)
    raw = memory.view(np.uint8).reshape(-1)
    raw[: 16 * 8] = np.frombuffer(bank(8, 9), np.uint8)
    sprites = memory.view(np.int32)[10:16, :5]  # rows 10-15 of the canvas hold the sprites
    sprites[...] = [[9, 0, 1, 0, 0], [12, 3, 2, 1, 1], [-2, 30, 3, 2, 3], [8, 8, 0, 3, 2], [0, 0, 4, 0, 1], [14, 1, 7, 1, 0]]
    before = memory.copy()
    expected = before.copy()
    tile_loops.draw_sprites(bytes(before.view(np.uint8).reshape(-1)[:128]), sprites.copy(), COLORS, expected)
    draw_sprites(raw[:128], sprites, COLORS, memory)
    assert (memory == expected).all()


@pytest.mark.skipif("PIXMURAL_LOOPS" in os.environ, reason="runs the layer tests under one choice of loops only")
def test_the_exact_walks_are_the_tile_loop_too():
    here = os.path.dirname(__file__)
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-x",
         *(os.path.join(here, name) for name in ("test_layers.py", "test_layer_paths.py", "test_layer_frames.py", "test_layer_sprites.py"))],
        env={**os.environ, "PIXMURAL_LOOPS": "exact"}, capture_output=True, text=True, timeout=600,
    )
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-2000:]

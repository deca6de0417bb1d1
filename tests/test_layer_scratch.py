"""The scratch memory of pixmural.layers grows with what is drawn, not with the input: a map
onto a 240x256 screen needs little whatever the map's size (a 16000x16000 np.broadcast_to map
holds one byte), and a sprite list needs little beyond its visible sprites. Peak bounds, read
with tracemalloc (the module's scratch is on the interpreter's traced heap) and, in a process
of its own, with the peak resident set size."""

import subprocess
import sys
import textwrap
import tracemalloc

import numpy as np
import pytest

from pixmural.layers import draw_map, draw_sprites

MiB = 1 << 20
ROM = np.random.default_rng(0).integers(0, 256, 16 * 256, dtype=np.uint8).tobytes()
WIDE_ROM = np.random.default_rng(1).integers(0, 256, 16 * 65536, dtype=np.uint8).tobytes()
COLORS = bytes(range(48)) + bytes(3 * 240)


def traced_peak(call):
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        before = tracemalloc.get_traced_memory()[0]
        call()
        return tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


def huge_broadcast_map(dtype):
    return np.broadcast_to(np.array(200, dtype), (16000, 16000))


def real_map(dtype, seed=2):
    generator = np.random.default_rng(seed)
    return generator.integers(0, 256 if dtype == np.uint8 else 65536, (4000, 4000), dtype=dtype)


MAPS = {
    "broadcast uint8": lambda: (huge_broadcast_map(np.uint8), np.broadcast_to(np.uint8(3), (16000, 16000)), np.broadcast_to(np.uint8(1), (16000, 16000))),
    "broadcast uint16": lambda: (huge_broadcast_map(np.uint16), None, None),
    "4000x4000 uint8": lambda: (real_map(np.uint8), real_map(np.uint8, 3) % 16, real_map(np.uint8, 4) % 4),
    "4000x4000 uint16": lambda: (real_map(np.uint16), real_map(np.uint8, 3), real_map(np.uint8, 4) % 4),
}


@pytest.mark.parametrize("name", MAPS)
@pytest.mark.parametrize("at", [(0, 0), (-8 * 1000 - 3, -8 * 2000 - 5)])
def test_a_map_of_any_size_onto_a_screen_needs_under_a_mebibyte(name, at):
    tiles, sets, flips = MAPS[name]()
    rom = WIDE_ROM if tiles.dtype == np.uint16 else ROM
    screen = np.zeros((240, 256), np.uint32)
    peak = traced_peak(lambda: draw_map(rom, tiles, COLORS, screen, sets=sets, flips=flips, at=at))
    assert peak < MiB
    assert screen.any()


def sprites_off_screen(count, visible, seed=5):
    generator = np.random.default_rng(seed)
    sprites = np.zeros((count, 5), np.int32)
    sprites[:, 0] = 10_000  # below the screen
    sprites[:, 2] = generator.integers(0, 256, count)
    sprites[:, 4] = generator.integers(0, 4, count)
    sprites[:visible, 0] = generator.integers(-7, 240, visible)
    sprites[:visible, 1] = generator.integers(-7, 256, visible)
    return sprites


@pytest.mark.parametrize("count", [1000, 1_000_000])
def test_sprites_need_scratch_for_the_visible_ones_only(count):
    screen = np.zeros((240, 256), np.uint32)
    sprites = sprites_off_screen(count, visible=64)
    peak = traced_peak(lambda: draw_sprites(ROM, sprites, COLORS, screen))
    assert peak < 64 * 1024
    assert screen.any()


RSS_PROGRAM = """
import resource
import numpy as np
from pixmural.layers import draw_map, draw_sprites

rom = np.random.default_rng(0).integers(0, 256, 16 * 256, dtype=np.uint8).tobytes()
colors = bytes(range(48))
screen = np.zeros((240, 256), np.uint32)
tiles = np.broadcast_to(np.uint8(7), (16000, 16000))
real = np.random.default_rng(1).integers(0, 256, (4000, 4000), dtype=np.uint8)
sprites = np.zeros((3_000_000, 5), np.int32)
sprites[:, 0] = 10_000
sprites[:64, 0] = np.arange(64)
draw_map(rom, real[:10, :10], colors, screen)  # everything loaded and touched once
draw_sprites(rom, sprites[:1], colors, screen)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
draw_map(rom, tiles, colors, screen, flips=np.broadcast_to(np.uint8(3), tiles.shape))
draw_map(rom, real, colors, screen, at=(-8000, -8000))
draw_sprites(rom, sprites, colors, screen)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


def test_peak_resident_memory_does_not_grow_with_the_input():
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(RSS_PROGRAM)], capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    assert int(result.stdout) * 1024 < 16 * MiB  # ru_maxrss is in KiB

"""Every success and error path, called many times, keeps its arguments' reference counts and
the interpreter's allocated blocks where they were."""

import gc
import sys

import numpy as np
import pytest

import helpers
from helpers import Integer, IntSubclass, pixels
from pixmural.layers import draw_map, draw_sprites
from pixmural.tiles import decode, encode, split
from pixmural.tilepx import blit, get_color, render_tile

CALLS = 2000
TILE = bytes([0xFF] * 8 + [0xAA] * 8)
COLORS = bytes([1, 2, 3])


read_only = helpers.read_only(pixels())
shared = np.zeros((9, 9), np.uint32)
picture = np.full((16, 16), 0xFF000000 | 0x545454, np.uint32)
picture[0, :3] = [0xFF001E74, 0xFF081090, 0xFF300088]
bad_picture = picture.copy()
bad_picture[5, 5] = 0xFF123456

CASES = {
    "get_color": (get_color, (5,), {}),
    "get_color keyword": (get_color, (), {"index": np.int64(5)}),
    "get_color count": (get_color, (1, 2), {}),
    "get_color unexpected keyword": (get_color, (), {"idx": 1}),
    "get_color multiple values": (get_color, (1,), {"index": 1}),
    "get_color float": (get_color, (1.5,), {}),
    "get_color range": (get_color, (64,), {}),
    "render_tile": (render_tile, (TILE, 0, COLORS, pixels()), {}),
    "render_tile keywords": (render_tile, (bytearray(TILE),), {"address": Integer(0), "colors": COLORS, "destination": pixels(16, 16)}),
    "render_tile rom type": (render_tile, ("rom", 0, COLORS, pixels()), {}),
    "render_tile address": (render_tile, (TILE, -1, COLORS, pixels()), {}),
    "render_tile address __int__": (render_tile, (TILE, Integer(2.5), COLORS, pixels()), {}),
    "render_tile address warning": (render_tile, (TILE, Integer(IntSubclass(0)), COLORS, pixels()), {}),
    "render_tile destination type": (render_tile, (TILE, 0, COLORS, [[0]]), {}),
    "render_tile dimensions": (render_tile, (TILE, 0, COLORS, np.zeros(8, np.uint32)), {}),
    "render_tile dtype": (render_tile, (TILE, 0, COLORS, pixels(dtype=np.int32)), {}),
    "render_tile read-only": (render_tile, (TILE, 0, COLORS, read_only), {}),
    "render_tile rom short": (render_tile, (TILE, 1, COLORS, pixels()), {}),
    "render_tile colors short": (render_tile, (TILE, 0, b"\x01", pixels()), {}),
    "render_tile palette index": (render_tile, (TILE, 0, b"\x01\x02\x40", pixels()), {}),
    "render_tile small destination": (render_tile, (TILE, 0, COLORS, pixels(4, 8)), {}),
    "render_tile None": (render_tile, (TILE, 0, COLORS, None), {}),
    "blit": (blit, (pixels(), pixels(20, 20), (3, 4)), {}),
    "blit shared": (blit, (shared[1:], shared[:-1], [1, 0]), {}),
    "blit coordinate forms": (blit, (pixels(), pixels()), {"coordinate": {0: 1.5, 1: np.int64(2)}}),
    "blit coordinate __int__": (blit, (pixels(), pixels(), (Integer(1), Integer(IntSubclass(2)))), {}),
    "blit count": (blit, (pixels(),), {"coordinate": (0, 0)}),
    "blit source type": (blit, (None, pixels(), (0, 0)), {}),
    "blit destination view": (blit, (pixels(), read_only, (0, 0)), {}),
    "blit coordinate short": (blit, (pixels(), pixels(), (1,)), {}),
    "blit coordinate item": (blit, (pixels(), pixels(), ("1", 0)), {}),
    "blit coordinate overflow": (blit, (pixels(), pixels(), (0, 2**31)), {}),
    "blit view before coordinate": (blit, (pixels(dtype=np.int32), pixels(), None), {}),
    "draw_map": (draw_map, (TILE, np.zeros((3, 3), np.uint8), COLORS, pixels(30, 30)), {"flips": np.ones((3, 3), np.uint8), "at": (1, 2)}),
    "draw_map keywords": (draw_map, (TILE, np.zeros((3, 3), np.uint16), COLORS), {"destination": pixels(), "base": np.int64(0), "sets": np.zeros((3, 3), np.uint8)}),
    "draw_map tile error": (draw_map, (TILE, np.ones((3, 3), np.uint8), COLORS, pixels()), {}),
    "draw_map dtype error": (draw_map, (TILE, np.ones((3, 3), np.int8), COLORS, pixels()), {}),
    "draw_map at error": (draw_map, (TILE, np.ones((3, 3), np.uint8), COLORS, pixels()), {"at": (1, "x")}),
    "draw_sprites": (draw_sprites, (TILE, np.zeros((4, 5), np.int16), COLORS, pixels()), {}),
    "draw_sprites flips error": (draw_sprites, (TILE, np.full((4, 5), 9, np.int16), COLORS, pixels()), {}),
    "decode": (decode, (TILE * 3,), {"base": np.int64(16), "count": Integer(1)}),
    "decode memoryview": (decode, (memoryview(TILE),), {}),
    "decode past the end": (decode, (TILE,), {"count": 2}),
    "decode rom type": (decode, ("rom",), {}),
    "encode": (encode, (np.zeros((2, 8, 8), np.int16),), {}),
    "encode range error": (encode, (np.full((8, 8), 7, np.uint8),), {}),
    "encode shape error": (encode, (np.zeros((8, 7), np.uint8),), {}),
    "split": (split, (picture,), {"mirror": True, "area": 2}),
    "split colors": (split, (picture,), {"colors": bytes([1, 2, 3]), "background": np.int64(0), "max_tiles": 9}),
    "split colour error": (split, (bad_picture,), {}),
    "split tiles error": (split, (picture,), {"max_tiles": 1}),
    "split argument error": (split, (picture,), {"area": "2"}),
}


def run(function, args, kwargs, count):
    for _ in range(count):
        try:
            function(*args, **kwargs)
        except Exception:  # noqa: BLE001 - the error paths are what is measured
            pass


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("name", CASES)
def test_no_reference_leaks(name):
    function, args, kwargs = CASES[name]
    watched = [*args, *kwargs.values()]
    run(function, args, kwargs, 100)  # warm caches
    gc.collect()
    counts = [sys.getrefcount(value) for value in watched]
    growth = []
    # A leak of one object per call adds thousands of blocks in every round; the interpreter's
    # own caches now and then add a few hundred in one round, so up to three rounds are run.
    while len(growth) < 3 and (not growth or growth[-1] >= CALLS // 10):
        blocks = sys.getallocatedblocks()
        run(function, args, kwargs, CALLS)
        gc.collect()
        growth.append(sys.getallocatedblocks() - blocks)
        assert [sys.getrefcount(value) for value in watched] == counts
    assert min(growth) < CALLS // 10, growth

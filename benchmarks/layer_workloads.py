"""pixmural.layers against the tilepx loop it replaces, and against np.copyto of the canvas.

The tilepx loop is written as a user's frame loop would be at its fastest: the per-cell
arguments (address, colour set, flipped scratch view, position) are prepared once, outside
the timing, so each cell costs one render_tile and one blit.
"""

from dataclasses import dataclass

import numpy as np

from pixmural import layers, tilepx

COLOR_SETS = 8


class Screen:
    """A map of random tiles from a 4096-byte bank, with random colour sets and flips."""

    def __init__(self, rows, columns, seed=11):
        generator = np.random.default_rng(seed)
        self.rom = generator.integers(0, 256, 4096, dtype=np.uint8).tobytes()
        self.colors = generator.integers(0, 64, 3 * COLOR_SETS, dtype=np.uint8).tobytes()
        self.tiles = generator.integers(0, 256, (rows, columns), dtype=np.uint8)
        self.sets = generator.integers(0, COLOR_SETS, (rows, columns), dtype=np.uint8)
        self.flips = generator.integers(0, 4, (rows, columns), dtype=np.uint8)
        self.shape = (rows * 8, columns * 8)


def flipped_views(scratch):
    return [scratch, scratch[:, ::-1], scratch[::-1, :], scratch[::-1, ::-1]]


class TileLoop:
    """draw_map and draw_sprites as tilepx loops over prepared per-cell arguments."""

    def __init__(self, rom, colors, cells):
        self.rom, self.scratch = rom, np.zeros((8, 8), np.uint32)
        views = flipped_views(self.scratch)
        self.jobs = [(16 * tile, colors[3 * s : 3 * s + 3], views[f], (y, x)) for tile, s, f, y, x in cells]

    def run(self, destination):
        render_tile, blit, rom, scratch = tilepx.render_tile, tilepx.blit, self.rom, self.scratch
        for address, colors, view, coordinate in self.jobs:
            render_tile(rom, address, colors, view)
            blit(scratch, destination, coordinate)


def map_loop(screen):
    rows, columns = screen.tiles.shape
    cells = [
        (int(screen.tiles[r, c]), int(screen.sets[r, c]), int(screen.flips[r, c]), 8 * r, 8 * c)
        for r in range(rows)
        for c in range(columns)
    ]
    return TileLoop(screen.rom, screen.colors, cells)


def sprites_of(screen, count=64, seed=5):
    """`count` sprites, a quarter flipped each way, some partly off the canvas."""
    generator = np.random.default_rng(seed)
    height, width = screen.shape
    sprites = np.stack(
        [
            generator.integers(-6, height - 2, count),
            generator.integers(-6, width - 2, count),
            generator.integers(0, 256, count),
            generator.integers(0, COLOR_SETS, count),
            np.arange(count) % 4,
        ],
        axis=1,
    ).astype(np.int32)
    return sprites, TileLoop(screen.rom, screen.colors, [(t, s, f, y, x) for y, x, t, s, f in sprites.tolist()])


class ChangingBank:
    """draw_map of a screen whose bank alternates between its own bytes and a reversed copy, so
    that no call finds the bank it decoded last (a frame loop draws with one bank; this is the
    cost when every call brings another). The first call draws with the screen's own bank. One
    Python method call is added to each draw."""

    def __init__(self, screen):
        self.screen, self.banks, self.calls = screen, (screen.rom, screen.rom[::-1]), 0
        self.destination = np.zeros(screen.shape, np.uint32)
        self.loop_destination = np.zeros(screen.shape, np.uint32)

    def __call__(self, destination):
        screen = self.screen
        layers.draw_map(self.banks[self.calls & 1], screen.tiles, screen.colors, destination,
                        sets=screen.sets, flips=screen.flips)
        self.calls += 1


@dataclass
class Workload:
    """One timed row: layers' call, the tilepx loop's call and np.copyto of the canvas, each a
    (function, positional arguments, keyword arguments) triple."""

    name: str
    calls: int
    layers: tuple
    loop: tuple
    copyto: tuple
    destinations: tuple  # (layers' destination, the loop's destination), compared by check()


def draw_map_workload(name, calls, screen, ours_destination, loop_destination, copyto=None):
    """`copyto` defaults to np.copyto of the destination into an array of its own layout."""
    loop = map_loop(screen)
    return Workload(
        name, calls,
        (layers.draw_map, (screen.rom, screen.tiles, screen.colors, ours_destination), {"sets": screen.sets, "flips": screen.flips}),
        (loop.run, (loop_destination,), {}),
        copyto or (np.copyto, (np.empty_like(ours_destination), ours_destination), {}),
        (ours_destination, loop_destination),
    )


def workloads():
    result = []
    for rows, columns in [(30, 32), (60, 64), (120, 128)]:
        screen = Screen(rows, columns)
        calls = max(4, 400 * 960 // (rows * columns))
        name = f"draw_map {columns}x{rows} -> {screen.shape[0]}x{screen.shape[1]}"
        result.append(draw_map_workload(name, calls, screen, np.zeros(screen.shape, np.uint32), np.zeros(screen.shape, np.uint32)))
    screen = Screen(30, 32)
    changing = ChangingBank(screen)
    result.append(Workload(
        "draw_map 32x30 -> 240x256, the bank changing every call", 400, (changing, (changing.destination,), {}),
        (map_loop(screen).run, (changing.loop_destination,), {}),
        (np.copyto, (np.empty_like(changing.destination), changing.destination), {}),
        (changing.destination, changing.loop_destination),
    ))
    transposed = [np.zeros((256, 240), np.uint32).T for _ in range(2)]
    stepped = [np.zeros((480, 512), np.uint32)[::2, ::2] for _ in range(2)]
    # Compared with np.copyto into the same kind of view, from an array of rows of adjacent pixels.
    into_view = (np.copyto, (np.zeros((256, 240), np.uint32).T, np.zeros(screen.shape, np.uint32)), {})
    result.append(draw_map_workload("draw_map 32x30 -> transposed 240x256 view", 200, screen, *transposed, into_view))
    result.append(draw_map_workload("draw_map 32x30 -> stepped 240x256 view", 200, screen, *stepped))
    sprites, loop = sprites_of(screen)
    ours, theirs = np.zeros(screen.shape, np.uint32), np.zeros(screen.shape, np.uint32)
    result.append(Workload(
        "draw_sprites, 64 sprites -> 240x256", 2000,
        (layers.draw_sprites, (screen.rom, sprites, screen.colors, ours), {}),
        (loop.run, (theirs,), {}),
        (np.copyto, (np.empty_like(ours), ours), {}),
        (ours, theirs),
    ))
    ours, theirs = np.zeros(screen.shape, np.uint32), np.zeros(screen.shape, np.uint32)
    result.append(Workload(
        "draw_sprites, 64 sprites -> 240x256, bytearray rom and colors", 2000,
        (layers.draw_sprites, (bytearray(screen.rom), sprites, bytearray(screen.colors), ours), {}),
        (loop.run, (theirs,), {}),
        (np.copyto, (np.empty_like(ours), ours), {}),
        (ours, theirs),
    ))
    return result


def check(entries):
    """Every tilepx loop must draw layers' pixels before it is timed."""
    for workload in entries:
        for (function, args, kwargs), destination in zip((workload.layers, workload.loop), workload.destinations):
            destination[...] = 0
            function(*args, **kwargs)
        if not np.array_equal(*workload.destinations):
            raise SystemExit(f"bench: the tilepx loop differs from layers on {workload.name}; aborting")


# ---- Whole frames: each option against the call it extends, in the same run ----------------

FRAME_SHAPE = (240, 256)


class EveryColumnAlignment:
    """draw_map calls at the eight column offsets `first` to `first` - 7, or `at` eight times:
    per-row offsets store at every alignment of a cell against the destination's vectors, so
    this is the one-offset call they are fairly set against."""

    def __init__(self, arguments, keywords, first=None, at=None):
        self.arguments, self.keywords = arguments, keywords
        self.placements = [(0, first - k) for k in range(8)] if at is None else [at] * 8

    def __call__(self, destination):
        draw_map, arguments, keywords = layers.draw_map, self.arguments, self.keywords
        for at in self.placements:
            draw_map(*arguments, destination, **keywords, at=at)


class FrameOfThreeCalls:
    """A frame as a client draws it: a status band (its own scroll, wrap, background) onto the top
    32 rows, the 64x60-cell field scrolled diagonally with wrap-around and a coverage onto the rest,
    and 64 tall sprite records, some behind the field, the first listed on top. One Python method
    call, like the plain pair's."""

    def __init__(self, screen):
        generator = np.random.default_rng(21)
        self.rom, self.colors = screen.rom, screen.colors
        self.band = generator.integers(0, 256, (4, 32), dtype=np.uint8)
        self.field = generator.integers(0, 256, (60, 64), dtype=np.uint8)
        self.sets = generator.integers(0, COLOR_SETS, (60, 64), dtype=np.uint8)
        records = np.stack(
            [
                generator.integers(0, 200, 64),
                generator.integers(0, 256, 64),
                generator.integers(0, 4, 64) | (generator.integers(0, 4, 64) << 6) | ((np.arange(64) % 4 == 0) << 5),
                generator.integers(0, 250, 64),
            ],
            axis=1,
        ).astype(np.uint8)
        records[:, 1] = generator.integers(0, 128, 64) * 2  # tile pairs inside the 256-tile bank
        self.records = records
        self.frame = np.zeros(FRAME_SHAPE, np.uint32)
        self.top, self.rest = self.frame[:32], self.frame[32:]
        self.covered = np.zeros((FRAME_SHAPE[0] - 32, FRAME_SHAPE[1]), np.uint8)

    def __call__(self, covered):
        draw_map, draw_sprites = layers.draw_map, layers.draw_sprites
        rom, colors = self.rom, self.colors
        draw_map(rom, self.band, colors, self.top, at=(0, -37), wrap=True, background=0x0F)
        draw_map(rom, self.field, colors, self.rest, sets=self.sets, at=(-301, -413), wrap=True, background=0x0F,
                 coverage=covered)
        draw_sprites(rom, self.records, colors, self.rest, height=16, first_on_top=True, coverage=covered)


class FrameMaps(FrameOfThreeCalls):
    """The frame's two draw_map calls alone: the band and the wrapped field with its coverage."""

    def __call__(self, covered):
        draw_map = layers.draw_map
        rom, colors = self.rom, self.colors
        draw_map(rom, self.band, colors, self.top, at=(0, -37), wrap=True, background=0x0F)
        draw_map(rom, self.field, colors, self.rest, sets=self.sets, at=(-301, -413), wrap=True, background=0x0F,
                 coverage=covered)


class PlainPair:
    """Today's plain pair of calls: a 32x30 draw_map and 64 draw_sprites, one method call."""

    def __init__(self, screen):
        self.screen, self.sprites = screen, sprites_of(screen)[0]
        self.frame = np.zeros(FRAME_SHAPE, np.uint32)

    def __call__(self, frame):
        screen = self.screen
        layers.draw_map(screen.rom, screen.tiles, screen.colors, frame, sets=screen.sets, flips=screen.flips)
        layers.draw_sprites(screen.rom, self.sprites, screen.colors, frame)


@dataclass
class OptionWorkload:
    """One row: a call with an option against the call it extends, each a (function, positional
    arguments, keyword arguments) triple; `bound` is the most the ratio option / base may be (None:
    a part of another row, timed to show where that row's time goes)."""

    name: str
    calls: int
    option: tuple
    base: tuple
    bound: float | None


def as_records(sprites):
    """(N, 5) table rows as 4-byte records drawn the same (rows 0-255, columns 0-255, sets 0-3)."""
    attributes = sprites[:, 3] % 4 | (sprites[:, 4] & 1) << 6 | (sprites[:, 4] >> 1 & 1) << 7
    return np.stack([sprites[:, 0] - 1, sprites[:, 2], attributes, sprites[:, 1]], axis=1).astype(np.uint8)


def option_workloads():
    screen, wide = Screen(30, 32), Screen(60, 64)
    frame, pair = FrameOfThreeCalls(screen), PlainPair(screen)
    result = [OptionWorkload("frame: band + wrapped field with coverage + 64 tall records on top", 300,
                             (frame, (frame.covered,), {}), (pair, (pair.frame,), {}), 1.5)]
    maps = FrameMaps(screen)
    result.append(OptionWorkload("frame: the band + the field with coverage / a plain 32x30 draw_map", 400,
                                 (maps, (maps.covered,), {}),
                                 (layers.draw_map, (screen.rom, screen.tiles, screen.colors, pair.frame),
                                  {"sets": screen.sets, "flips": screen.flips}), None))
    field = (maps.rom, maps.field, maps.colors, maps.rest)
    result.append(OptionWorkload(
        "frame: the field with coverage at (-301, -413) / without coverage at (-304, -416)", 400,
        (layers.draw_map, field, {"sets": maps.sets, "at": (-301, -413), "wrap": True, "background": 0x0F,
                                  "coverage": maps.covered}),
        (layers.draw_map, field, {"sets": maps.sets, "at": (-304, -416), "wrap": True, "background": 0x0F}), None))
    result.append(OptionWorkload(
        "frame: the field with coverage at (-304, -416) / without coverage at (-304, -416)", 400,
        (layers.draw_map, field, {"sets": maps.sets, "at": (-304, -416), "wrap": True, "background": 0x0F,
                                  "coverage": maps.covered}),
        (layers.draw_map, field, {"sets": maps.sets, "at": (-304, -416), "wrap": True, "background": 0x0F}), None))
    frame(frame.covered)  # the field's coverage, as the frame's sprites find it
    on_top = {"height": 16, "first_on_top": True}
    result.append(OptionWorkload(
        "draw_sprites, the frame's 64 tall records on top, some behind the field's coverage", 2000,
        (layers.draw_sprites, (frame.rom, frame.records, frame.colors, frame.rest), {**on_top, "coverage": frame.covered}),
        (layers.draw_sprites, (frame.rom, frame.records, frame.colors, frame.rest), on_top), None))
    keywords = {"sets": wide.sets, "flips": wide.flips}
    destination = np.zeros(FRAME_SHAPE, np.uint32)
    offsets = -np.arange(FRAME_SHAPE[0], dtype=np.int64)  # 240 distinct column offsets
    result.append(OptionWorkload(
        "draw_map 64x60 -> 240x256, one column offset per row", 400,
        (layers.draw_map, (wide.rom, wide.tiles, wide.colors, destination), {**keywords, "at": (0, offsets)}),
        (layers.draw_map, (wide.rom, wide.tiles, wide.colors, destination), {**keywords, "at": (0, -100)}), 1.3))
    eight = (wide.rom, wide.tiles, wide.colors)
    result.append(OptionWorkload(
        "draw_map 64x60 -> 240x256, one column offset per row / one offset at each of 8 column alignments", 50,
        (EveryColumnAlignment(eight, keywords, at=(0, offsets)), (destination,), {}),
        (EveryColumnAlignment(eight, keywords, first=-100), (destination,), {}), None))
    # The same column offset given for every row: the per-row walk with every row's stores as
    # aligned as the base call's, so this row shows what placing rows one by one costs.
    same = np.full(FRAME_SHAPE[0], -100, dtype=np.int64)
    result.append(OptionWorkload(
        "draw_map 64x60 -> 240x256, one column offset per row, all the same", 400,
        (layers.draw_map, (wide.rom, wide.tiles, wide.colors, destination), {**keywords, "at": (0, same)}),
        (layers.draw_map, (wide.rom, wide.tiles, wide.colors, destination), {**keywords, "at": (0, -100)}), None))
    keywords = {"sets": screen.sets, "flips": screen.flips}
    result.append(OptionWorkload(
        "draw_map 32x30 -> 240x256, wrap=True", 400,
        (layers.draw_map, (screen.rom, screen.tiles, screen.colors, destination), {**keywords, "wrap": True}),
        (layers.draw_map, (screen.rom, screen.tiles, screen.colors, destination), keywords), 1.2))
    indexed = np.zeros(FRAME_SHAPE, np.uint8)
    result.append(OptionWorkload(
        "draw_map 32x30 -> 240x256 uint8 palette indices", 400,
        (layers.draw_map, (screen.rom, screen.tiles, screen.colors, indexed), keywords),
        (layers.draw_map, (screen.rom, screen.tiles, screen.colors, destination), keywords), 1.0))
    sprites = sprites_of(screen)[0]
    sprites[:, 0] = np.clip(sprites[:, 0], 1, 255)
    sprites[:, 1] = np.clip(sprites[:, 1], 0, 255)
    sprites[:, 3] %= 4
    result.append(OptionWorkload(
        "draw_sprites, 64 sprite records", 2000,
        (layers.draw_sprites, (screen.rom, as_records(sprites), screen.colors, destination), {}),
        (layers.draw_sprites, (screen.rom, sprites, screen.colors, destination), {}), 1.2))
    tall = sprites.copy()
    tall[:, 2] &= 0xFE
    result.append(OptionWorkload(
        "draw_sprites, 64 tall sprites", 2000,
        (layers.draw_sprites, (screen.rom, tall, screen.colors, destination), {"height": 16}),
        (layers.draw_sprites, (screen.rom, tall, screen.colors, destination), {}), 2.0))
    return result

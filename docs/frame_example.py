"""A whole frame in four calls: a status band with its own scroll, a field of 64x60 cells
scrolled diagonally with wrap-around and a wavy scroll of one column offset per row, and 64 tall
sprites as 4-byte records, some behind the field, the first listed on top. Also the same frame
as palette indices (for an indexed picture) and drawn in a palette of its own.

    tools/py314 python docs/frame_example.py docs
"""

import pathlib
import sys

import numpy as np

from pixmural import layers, pictures
from pixmural.demo import GLYPH_TILES, PATTERN_TILES, demo_bank
from pixmural.tilepx import get_color
from pixmural.tiles import encode

BACKGROUND = 0x0F  # black, where colour index 0 is drawn


def figure(rows):
    """An 8x16 sprite from 16 strings of 8 colour indices ('.' is 0)."""
    indices = np.array([[0 if c == "." else int(c) for c in row] for row in rows], np.uint8)
    return encode(indices[:8]) + encode(indices[8:])


WALKER = figure([
    "..1111..", ".133331.", ".131131.", ".133331.", "..1331..", "...33...", ".222222.", "2.2222.2",
    "2.2222.2", "..2222..", "..2..2..", "..2..2..", "..2..2..", ".22..22.", ".22..22.", "........",
])
LAMP = figure([
    "...33...", "..3333..", ".333333.", "..3333..", "...11...", "...11...", "...11...", "...11...",
    "...11...", "...11...", "...11...", "...11...", "..1111..", ".111111.", ".222222.", "........",
])


def bank():
    """The demo bank's glyphs and patterns (48 tiles), then the two tall sprites at 48 and 50."""
    return demo_bank() + WALKER + LAMP


def field_map(generator):
    """64x60 cells of the demo patterns: bricks, waves and dots in three colour sets."""
    rows, columns = 60, 64
    tiles = np.full((rows, columns), PATTERN_TILES["dots"], np.uint8)
    sets = np.full((rows, columns), 2, np.uint8)
    y, x = np.mgrid[0:rows, 0:columns]
    water = (np.sin(x / 6.0) * 4 + 30 < y) & (y < 44)
    tiles[water], sets[water] = PATTERN_TILES["waves"], 1
    wall = (y % 20 < 4) | (x % 16 < 2)
    tiles[wall], sets[wall] = PATTERN_TILES["bricks"], 0
    flips = generator.integers(0, 2, (rows, columns), dtype=np.uint8) * water
    return tiles, sets, flips


def band_map(text):
    tiles = np.zeros((4, 32), np.uint8)  # glyph A where nothing is written: hidden by set 3
    sets = np.full((4, 32), 3, np.uint8)
    for k, character in enumerate(text):
        if character != " ":
            tiles[1, 1 + k], sets[1, 1 + k] = GLYPH_TILES[character], 0
    return tiles, sets


# Colour sets: bricks, water, dots, a hidden set (all black); sprites: walker, lamp.
COLORS = bytes([0x17, 0x27, 0x07, 0x11, 0x21, 0x31, 0x0A, 0x1A, 0x2A, 0x0F, 0x0F, 0x0F])
SPRITE_COLORS = bytes([0x27, 0x16, 0x30, 0x2D, 0x10, 0x38, 0x27, 0x16, 0x30, 0x2D, 0x10, 0x38])


def sprite_records(generator):
    """64 records: byte 0 the row above the sprite, tile, attributes (set, behind, mirrors), column."""
    records = np.zeros((64, 4), np.uint8)
    records[:, 0] = generator.integers(0, 190, 64)
    records[:, 1] = np.where(np.arange(64) % 3 == 0, 50, 48)  # tile pairs 50/51 (lamp), 48/49 (walker)
    behind = (np.arange(64) % 4 == 1) << 5
    mirrored = generator.integers(0, 2, 64) << 6
    records[:, 2] = (np.arange(64) % 2) | behind | mirrored
    records[:, 3] = generator.integers(0, 248, 64)
    return records


def draw_frame(rom, frame, scroll):
    """The four calls of a frame: band, field with coverage (and a wavy middle), sprites."""
    generator = np.random.default_rng(4)
    band_tiles, band_sets = band_map("SCORE 001200  LIVES 3")
    field_tiles, field_sets, field_flips = field_map(generator)
    records = sprite_records(generator)
    top, rest = frame[:32], frame[32:]
    covered = np.zeros(rest.shape, np.uint8)
    layers.draw_map(rom, band_tiles, COLORS, top, sets=band_sets, at=(0, -scroll // 16), wrap=True,
                    background=BACKGROUND)
    rows = rest.shape[0]
    wave = (3 * np.sin(np.arange(rows) / 5.0)).astype(np.int64) * (np.arange(rows) > 120)
    layers.draw_map(rom, field_tiles, COLORS, rest, sets=field_sets, flips=field_flips,
                    at=(-scroll, wave - 2 * scroll), wrap=True, background=BACKGROUND, coverage=covered)
    layers.draw_sprites(rom, records, SPRITE_COLORS, rest, height=16, first_on_top=True,
                        coverage=covered)


def main(directory):
    out = pathlib.Path(directory)
    rom = bank()
    frame = np.zeros((240, 256), np.uint32)
    draw_frame(rom, frame, scroll=37)
    pictures.write(np.kron(frame, np.ones((2, 2), np.uint32)), str(out / "frame.png"))
    # The same frame as palette indices: in the master palette it is the frame drawn above.
    indices = np.zeros((240, 256), np.uint8)
    draw_frame(rom, indices, scroll=37)
    master = np.array([get_color(k) for k in range(64)], np.uint32)
    assert np.array_equal(master[indices], frame)
    print(f"frame: {len(np.unique(indices))} palette indices used")


if __name__ == "__main__":
    main(sys.argv[1])

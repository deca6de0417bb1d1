"""The drawn picture of the README's import example: a 256x240 night screen (a title, stars, a
moon, hills and a brick wall), each 16x16 area in the background and at most three colours of
one of four colour sets, as a screen drawn for two-bit areas is.

    tools/py314 python docs/import_picture.py docs/night.png
"""

import sys

import numpy as np

from pixmural import pictures
from pixmural.demo import GLYPHS
from pixmural.tilepx import get_color

SKY = 0x01
MOON, MOON_LIGHT, STAR = 0x28, 0x38, 0x30
HILL_DARK, HILL, HILL_LIGHT = 0x09, 0x1A, 0x2A
MORTAR, BRICK, BRICK_LIGHT = 0x07, 0x16, 0x27
LETTER, LETTER_LOW, SHADOW = 0x30, 0x21, 0x11
TITLE = "PIXMURAL"


def draw_title(picture):
    """TITLE in glyphs at twice their size, one letter a 16x16 area, with a shadow."""
    left = (256 - 16 * len(TITLE)) // 2
    for n, letter in enumerate(TITLE):
        rows = np.array([[(bits >> (4 - x)) & 1 for x in range(5)] for bits in GLYPHS[letter]], bool)
        shape = rows.repeat(2, axis=0).repeat(2, axis=1)  # 14 x 10
        top, column = 17, left + 16 * n + 2
        area = picture[top : top + 15, column : column + 11]
        area[1:, 1:][shape] = get_color(SHADOW)
        area[:14, :10][shape] = get_color(LETTER)
        lower = np.zeros_like(shape)
        lower[8:] = shape[8:]
        area[:14, :10][lower] = get_color(LETTER_LOW)


def draw_sky(picture):
    y, x = np.mgrid[0:240, 0:256]
    moon = (y - 64) ** 2 + (x - 204) ** 2
    picture[moon <= 20**2] = get_color(MOON)
    picture[(moon <= 20**2) & ((y - 66) ** 2 + (x - 194) ** 2 <= 9**2)] = get_color(MOON_LIGHT)
    picture[(moon <= 20**2) & ((y - 58) ** 2 + (x - 216) ** 2 <= 16**2)] = get_color(SKY)  # a crescent
    generator = np.random.default_rng(7)
    for _ in range(40):
        row, column = int(generator.integers(36, 140)), int(generator.integers(2, 254))
        if (row - 64) ** 2 + (column - 204) ** 2 < 26**2:
            continue
        picture[row, column] = get_color(STAR)
        if generator.random() < 0.3:  # a bright star: a small cross
            picture[row - 1 : row + 2, column] = get_color(STAR)
            picture[row, column - 1 : column + 2] = get_color(STAR)


def draw_hills(picture):
    y, x = np.mgrid[0:240, 0:256]
    ridge = 166 + 12 * np.sin(x / 19.0) + 5 * np.sin(x / 7.0 + 1.0)
    hill = (y >= ridge) & (y < 192)
    picture[hill] = get_color(HILL)
    picture[hill & (y < ridge + 2)] = get_color(HILL_LIGHT)
    picture[hill & ((x // 4 + y // 4) % 5 == 0) & (y > ridge + 5)] = get_color(HILL_DARK)


def draw_wall(picture):
    y, x = np.mgrid[192:240, 0:256]
    course = (y - 192) // 8
    joint = ((x + 8 * (course % 2)) % 16 == 0) | ((y - 192) % 8 == 7)
    wall = picture[192:240]
    wall[...] = get_color(BRICK)
    wall[((y - 192) % 8 == 0) & ~joint] = get_color(BRICK_LIGHT)
    wall[joint] = get_color(MORTAR)


def night_screen():
    picture = np.full((240, 256), get_color(SKY), np.uint32)
    draw_title(picture)
    draw_sky(picture)
    draw_hills(picture)
    draw_wall(picture)
    return picture


if __name__ == "__main__":
    pictures.write(night_screen(), sys.argv[1])

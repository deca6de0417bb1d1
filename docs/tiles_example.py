"""The README's pixmural.tiles pictures: a drawn picture, the bank split makes of it as a sheet,
and the map drawn back.

    tools/py314 python docs/tiles_example.py docs
"""

import pathlib
import sys

import numpy as np

from pixmural import layers, pictures, sheet, tiles
from pixmural.tilepx import get_color

SKY, SUN, SUN_RIM, CLOUD = 0x21, 0x38, 0x27, 0x30
HILL, HILL_DARK, HILL_LIGHT = 0x1A, 0x0A, 0x2A
BRICK, MORTAR, BRICK_DARK = 0x16, 0x07, 0x06


def drawn_picture():
    """A 192x128 picture: sky, a sun, hills and a brick wall, at most four colours a cell."""
    height, width = 128, 192
    y, x = np.mgrid[0:height, 0:width]
    picture = np.full((height, width), get_color(SKY), np.uint32)
    sun = (y - 28) ** 2 + (x - 40) ** 2
    picture[sun <= 18**2] = get_color(SUN_RIM)
    picture[sun <= 14**2] = get_color(SUN)
    picture[(sun <= 14**2) & ((y - 22) ** 2 + (x - 34) ** 2 <= 16)] = get_color(CLOUD)
    ridge = 72 + 10 * np.sin(x / 17.0) + 6 * np.sin(x / 7.0)
    hill = (y >= ridge) & (y < 96)
    picture[hill] = get_color(HILL)
    picture[hill & (y < ridge + 2)] = get_color(HILL_LIGHT)
    picture[hill & ((x // 4 + y // 4) % 5 == 0) & (y > ridge + 4)] = get_color(HILL_DARK)
    wall = y >= 96
    course = (y - 96) // 8
    joint = ((x + 8 * (course % 2)) % 16 == 0) | ((y - 96) % 8 == 7)
    picture[wall] = get_color(BRICK)
    picture[wall & ((y - 96) % 8 == 0)] = get_color(BRICK_DARK)
    picture[wall & joint] = get_color(MORTAR)
    return picture


def main(directory):
    out = pathlib.Path(directory)
    picture = drawn_picture()
    result = tiles.split(picture, mirror=True)
    back = np.full(picture.shape, get_color(result.background), np.uint32)
    layers.draw_map(result.rom, result.tiles, result.colors, back, sets=result.sets, flips=result.flips)
    assert np.array_equal(back, picture)
    bank = sheet.sheet(result.rom, bytes([0x00, 0x10, 0x30]), 0x0F, columns=16, scale=3, grid=0x2D)
    pictures.write(np.kron(picture, np.ones((2, 2), np.uint32)), str(out / "tiles-picture.png"))
    pictures.write(bank, str(out / "tiles-bank.png"))
    pictures.write(np.kron(back, np.ones((2, 2), np.uint32)), str(out / "tiles-drawn-back.png"))
    print(f"{len(result.rom) // 16} tiles for {result.tiles.size} cells, {len(result.colors) // 3} colour sets, "
          f"background {result.background:#04x}, {int(np.count_nonzero(result.flips))} cells mirrored")


if __name__ == "__main__":
    main(sys.argv[1])

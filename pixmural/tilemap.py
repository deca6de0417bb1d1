"""Pictures of tile maps: a map of tiles with colour sets and flips, and sprites over it,
drawn with `layers.draw_map` and `layers.draw_sprites`, scaled onto strided views."""

import numpy as np
import numpy.typing as npt

from pixmural import layers
from pixmural.constants import DEFAULT_SCALE, TILE_SIZE
from pixmural.sheet import Pixels
from pixmural.tilepx import get_color

IndexArray = npt.NDArray[np.uint8]
TileArray = npt.NDArray[np.uint8] | npt.NDArray[np.uint16]


def map_picture_shape(rows: int, columns: int, scale: int) -> tuple[int, int]:
    """(rows, columns) in pixels of the picture of a map of rows x columns cells."""
    return rows * TILE_SIZE * scale, columns * TILE_SIZE * scale


def draw_map_picture(
    rom: bytes,
    tiles: TileArray,
    colors: bytes,
    background: int | None,
    *,
    sets: IndexArray | None = None,
    flips: IndexArray | None = None,
    sprites: npt.NDArray[np.int16] | None = None,
    scale: int = DEFAULT_SCALE,
    window: tuple[int, int, int, int] | None = None,
    wrap: bool = False,
) -> Pixels:
    """The map `tiles` (one tile number a cell) as ARGB pixels, `scale` times, with colour
    index 0 showing palette index `background` (None: transparent), then the sprites (rows of
    row, column, tile, set, flips, in unscaled pixels) over it. `window` (x, y, width, height
    in map pixels) draws that part of the map only, where the map does not reach the background
    (the map repeated without end, with `wrap`)."""
    rows, columns = tiles.shape
    if window is None:
        shape, offsets = map_picture_shape(rows, columns, scale), [(0, 0)]
    else:
        x, y, width, height = window
        shape = (height * scale, width * scale)
        map_rows, map_columns = rows * TILE_SIZE, columns * TILE_SIZE
        offsets = ([(top, left) for top in range(-(y % map_rows), height, map_rows)
                    for left in range(-(x % map_columns), width, map_columns)] if wrap else [(-y, -x)])
    canvas = np.full(shape, 0 if background is None else get_color(background), np.uint32)
    for dy in range(scale):
        for dx in range(scale):
            view = canvas[dy::scale, dx::scale]
            for at in offsets:
                layers.draw_map(rom, tiles, colors, view, sets=sets, flips=flips, at=at)
            if sprites is not None:
                layers.draw_sprites(rom, sprites, colors, view)
    return canvas


def sprites_over(canvas: Pixels, coverage: npt.NDArray[np.bool_] | None, rom: bytes, sprites: npt.NDArray[np.int32],
                 colors: bytes, *, tall: bool = False, scale: int = DEFAULT_SCALE) -> Pixels:
    """`canvas` (a picture `scale` times the sprites' pixels) with the sprites of the table
    `sprites` over it (rows of row, column, tile, set, flips; flip bit 2 behind the map), the
    first on top: at each pixel the first sprite with a pixel of colour index 1 to 3 there
    decides it, and one behind the map leaves the canvas where `coverage` is true. Sprites of
    `tall` are tile ``tile`` above ``tile + 1`` (``tile + 1`` on top when mirrored top-bottom)."""
    rows, columns = canvas.shape[0] // scale, canvas.shape[1] // scale
    pixels = np.zeros((rows, columns), np.uint32)
    behind = np.zeros((rows, columns), np.bool_)
    height = 2 * TILE_SIZE if tall else TILE_SIZE
    for row, column, tile, color_set, flips in reversed(sprites.tolist()):
        top, left = max(row, 0), max(column, 0)
        bottom, right = min(row + height, rows), min(column + TILE_SIZE, columns)
        if top >= bottom or left >= right:
            continue
        halves = [tile, tile + 1] if tall else [tile]
        if tall and flips & 2:
            halves.reverse()
        piece = np.zeros((height, TILE_SIZE), np.uint32)
        layers.draw_sprites(rom, np.array([[TILE_SIZE * k, 0, number, color_set, flips & 3]
                                           for k, number in enumerate(halves)], np.int16), colors, piece)
        part = piece[top - row : bottom - row, left - column : right - column]
        drawn = part != 0
        pixels[top:bottom, left:right][drawn] = part[drawn]
        behind[top:bottom, left:right][drawn] = bool(flips & 4)
    shown = pixels != 0
    if coverage is not None:  # drawn `scale` times: its pixel (scale y, scale x) is the map's pixel (y, x)
        shown &= ~(behind & coverage[::scale, ::scale])
    for dy in range(scale):
        for dx in range(scale):
            view = canvas[dy::scale, dx::scale]
            view[shown] = pixels[shown]
    return canvas

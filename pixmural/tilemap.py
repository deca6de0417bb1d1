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
) -> Pixels:
    """The map `tiles` (one tile number a cell) as ARGB pixels, `scale` times, with colour
    index 0 showing palette index `background` (None: transparent), then the sprites (rows of
    row, column, tile, set, flips, in unscaled pixels) over it."""
    rows, columns = tiles.shape
    canvas = np.full(map_picture_shape(rows, columns, scale), 0 if background is None else get_color(background),
                     np.uint32)
    for dy in range(scale):
        for dx in range(scale):
            view = canvas[dy::scale, dx::scale]
            layers.draw_map(rom, tiles, colors, view, sets=sets, flips=flips)
            if sprites is not None:
                layers.draw_sprites(rom, sprites, colors, view)
    return canvas

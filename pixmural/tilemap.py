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
    coverage: npt.NDArray[np.uint8] | None = None,
) -> Pixels:
    """The map `tiles` (one tile number a cell) as ARGB pixels, `scale` times, with colour
    index 0 showing palette index `background` (None: transparent), then the sprites (rows of
    row, column, tile, set, flips, in unscaled pixels) over it. `window` (x, y, width, height
    in map pixels) draws that part of the map only, where the map does not reach the background
    (the map repeated without end, with `wrap`). `coverage`, of the picture's shape, gets 1
    where the map has colour index 1 to 3 and 0 where it has 0 (for sprites behind it)."""
    rows, columns = tiles.shape
    x, y, width, height = (0, 0, columns * TILE_SIZE, rows * TILE_SIZE) if window is None else window
    canvas = np.full((height * scale, width * scale), 0 if background is None else get_color(background), np.uint32)
    for dy in range(scale):
        for dx in range(scale):
            view = canvas[dy::scale, dx::scale]
            layers.draw_map(rom, tiles, colors, view, sets=sets, flips=flips, at=(-y, -x), wrap=wrap,
                            coverage=None if coverage is None else coverage[dy::scale, dx::scale])
            if sprites is not None:
                layers.draw_sprites(rom, sprites, colors, view)
    return canvas


def sprites_over(canvas: Pixels, coverage: npt.NDArray[np.uint8] | None, rom: bytes, sprites: npt.NDArray[np.int32],
                 colors: bytes, *, tall: bool = False, scale: int = DEFAULT_SCALE) -> Pixels:
    """`canvas` (a picture `scale` times the sprites' pixels) with the sprites of the table
    `sprites` over it (rows of row, column, tile, set, flips; flip bit 2 behind the map), the
    first on top: at each pixel the first sprite with a pixel of colour index 1 to 3 there
    decides it, and one behind the map leaves the canvas where `coverage` (the map's, from
    draw_map_picture) is non-zero. Sprites of `tall` are tile ``tile`` above ``tile + 1``."""
    for dy in range(scale):
        for dx in range(scale):
            layers.draw_sprites(rom, sprites, colors, canvas[dy::scale, dx::scale], height=2 * TILE_SIZE if tall else
                                TILE_SIZE, first_on_top=True,
                                coverage=None if coverage is None else coverage[dy::scale, dx::scale])
    return canvas

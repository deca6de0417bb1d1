"""Pictures composed with tilepx: a sheet of tiles and the master-palette swatches.

Every picture is built from `render_tile` and `blit`; scaling blits each tile onto strided
views of its cell, one view per pixel offset inside a scaled pixel.
"""

import numpy as np

from pixmural import tilepx

TILE_BYTES = 16
TILE_SIZE = 8
PALETTE_SIZE = 64


def sheet(
    rom: bytes,
    colors: bytes,
    background: int,
    *,
    first: int = 0,
    count: int | None = None,
    columns: int = 16,
    scale: int = 2,
    grid: int | None = None,
) -> np.ndarray:
    """The tiles rom[first:first + count] (in tiles) in a grid, as an array of ARGB pixels.

    `colors` is the colour set (three palette indices), `background` the palette index shown
    where a tile has colour index 0, `grid` the palette index of 1-pixel lines between tiles
    (None for no lines).
    """
    total = len(rom) // TILE_BYTES
    if count is None:
        count = total - first
    rows = max(1, -(-count // columns))
    gap = 0 if grid is None else 1
    pitch = TILE_SIZE * scale + gap
    canvas = np.full(
        (rows * pitch + gap, min(columns, max(count, 1)) * pitch + gap),
        tilepx.get_color(background if grid is None else grid),
        np.uint32,
    )
    tile = np.empty((TILE_SIZE, TILE_SIZE), np.uint32)
    cell_background = np.full((TILE_SIZE * scale, TILE_SIZE * scale), tilepx.get_color(background), np.uint32)
    for n in range(count):
        top = gap + (n // columns) * pitch
        left = gap + (n % columns) * pitch
        tilepx.blit(cell_background, canvas, (top, left))
        tilepx.render_tile(rom, (first + n) * TILE_BYTES, colors, tile)
        cell = canvas[top : top + TILE_SIZE * scale, left : left + TILE_SIZE * scale]
        for dy in range(scale):
            for dx in range(scale):
                tilepx.blit(tile, cell[dy::scale, dx::scale], (0, 0))
    return canvas


def palette(swatch: int = 16, columns: int = 16) -> np.ndarray:
    """The 64 master-palette colours as swatches in index order, `columns` to a row."""
    rows = -(-PALETTE_SIZE // columns)
    canvas = np.zeros((rows * swatch, columns * swatch), np.uint32)
    for index in range(PALETTE_SIZE):
        square = np.full((swatch, swatch), tilepx.get_color(index), np.uint32)
        tilepx.blit(square, canvas, ((index // columns) * swatch, (index % columns) * swatch))
    return canvas

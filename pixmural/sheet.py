"""Pictures of tiles: a sheet of tiles and the master-palette swatches.

A sheet without grid lines is a tile map of consecutive tile numbers, drawn with
`layers.draw_map`; one with grid lines is built tile by tile from `tilepx.render_tile` and
`tilepx.blit`. Either way scaling draws onto strided views of the canvas, one view per pixel
offset inside a scaled pixel.
"""

from collections.abc import Iterator

import numpy as np
import numpy.typing as npt

from pixmural import layers, tilepx
from pixmural.constants import (DEFAULT_SCALE, DEFAULT_SHEET_COLUMNS, DEFAULT_SWATCH, MAX_MAP_TILES, PALETTE_COLUMNS,
                                PALETTE_SIZE, TILE_BYTES, TILE_SIZE, TILES_PER_BLOCK)

Pixels = npt.NDArray[np.uint32]


def sheet_shape(count: int, columns: int, scale: int, grid: bool) -> tuple[int, int]:
    """(rows, columns) in pixels of a sheet of `count` tiles (at least one cell)."""
    gap = 1 if grid else 0
    pitch = TILE_SIZE * scale + gap
    cells_down = max(1, -(-count // columns))
    cells_across = min(columns, max(count, 1))
    return cells_down * pitch + gap, cells_across * pitch + gap


def sheet(
    rom: bytes,
    colors: bytes,
    background: int | None,
    *,
    first: int = 0,
    count: int | None = None,
    columns: int = DEFAULT_SHEET_COLUMNS,
    scale: int = DEFAULT_SCALE,
    grid: int | None = None,
) -> Pixels:
    """The tiles rom[first:first + count] (in tiles) in a grid, as an array of ARGB pixels.

    `colors` is the colour set (three palette indices), `background` the palette index shown
    where a tile has colour index 0 (None: transparent, pixel 0), `grid` the palette index of
    1-pixel lines between tiles (None for no lines). Cells past the last tile show the
    background.
    """
    total = len(rom) // TILE_BYTES
    if count is None:
        count = total - first
    gap = 0 if grid is None else 1
    pitch = TILE_SIZE * scale + gap
    behind = 0 if background is None else tilepx.get_color(background)
    canvas = np.full(sheet_shape(count, columns, scale, grid is not None), behind, np.uint32)
    if grid is not None:
        lines = tilepx.get_color(grid)
        canvas[::pitch, :] = lines
        canvas[:, ::pitch] = lines
    if grid is None:
        for start, rows, across, top, left in map_blocks(count, columns):
            tiles = np.arange(rows * across, dtype=np.uint16).reshape(rows, across)
            for dy in range(scale):
                for dx in range(scale):
                    layers.draw_map(rom, tiles, colors, canvas[dy::scale, dx::scale], at=(TILE_SIZE * top, TILE_SIZE * left),
                                    base=(first + start) * TILE_BYTES)
        return canvas
    tile = np.empty((TILE_SIZE, TILE_SIZE), np.uint32)
    block, block_bytes = -1, b""
    for n in range(count):
        number = first + n
        if number // TILES_PER_BLOCK != block:
            block = number // TILES_PER_BLOCK
            block_bytes = rom[block * TILES_PER_BLOCK * TILE_BYTES : (block + 1) * TILES_PER_BLOCK * TILE_BYTES]
        top = gap + (n // columns) * pitch
        left = gap + (n % columns) * pitch
        tilepx.render_tile(block_bytes, (number % TILES_PER_BLOCK) * TILE_BYTES, colors, tile)
        cell = canvas[top : top + TILE_SIZE * scale, left : left + TILE_SIZE * scale]
        for dy in range(scale):
            for dx in range(scale):
                tilepx.blit(tile, cell[dy::scale, dx::scale], (0, 0))
    return canvas


def map_blocks(count: int, columns: int) -> Iterator[tuple[int, int, int, int, int]]:
    """Rectangles (first tile, rows, columns, top cell row, left cell column) of at most
    MAX_MAP_TILES tiles that cover tiles 0 to count - 1 laid out `columns` to a row."""
    full_rows, rest = divmod(count, columns)
    if columns <= MAX_MAP_TILES:
        step = MAX_MAP_TILES // columns
        for row in range(0, full_rows, step):
            yield row * columns, min(step, full_rows - row), columns, row, 0
        if rest:
            yield full_rows * columns, 1, rest, full_rows, 0
        return
    for row in range(full_rows + (1 if rest else 0)):
        width = columns if row < full_rows else rest
        for column in range(0, width, MAX_MAP_TILES):
            yield row * columns + column, 1, min(MAX_MAP_TILES, width - column), row, column


def palette_shape(swatch: int, columns: int = PALETTE_COLUMNS) -> tuple[int, int]:
    return -(-PALETTE_SIZE // columns) * swatch, columns * swatch


def palette(swatch: int = DEFAULT_SWATCH, columns: int = PALETTE_COLUMNS,
            colors: npt.NDArray[np.uint32] | None = None) -> Pixels:
    """The 64 palette colours as swatches in index order, `columns` to a row: the master
    palette's, or the 64 pixel values `colors`."""
    canvas = np.zeros(palette_shape(swatch, columns), np.uint32)
    for index in range(PALETTE_SIZE):
        color = tilepx.get_color(index) if colors is None else int(colors[index])
        square = np.full((swatch, swatch), color, np.uint32)
        tilepx.blit(square, canvas, ((index // columns) * swatch, (index % columns) * swatch))
    return canvas

"""The loops that pixmural.layers replaces, written with tilepx as a user would: each cell's
tile rendered into a zeroed 8x8 scratch array seen through its flips, then blitted."""

import numpy as np

from pixmural import tilepx


def draw_cell(rom, address, colors, flips, scratch, destination, row, column):
    rows, columns = destination.shape
    if not (-8 < row < rows and -8 < column < columns):
        return  # wholly outside: tilepx.blit takes 32-bit offsets only
    scratch[...] = 0
    view = scratch
    if flips & 1:
        view = view[:, ::-1]
    if flips & 2:
        view = view[::-1, :]
    tilepx.render_tile(bytes(rom[address : address + 16]), 0, bytes(colors), view)
    tilepx.blit(scratch, destination, (row, column))


def draw_map(rom, tiles, colors, destination, *, sets=None, flips=None, at=(0, 0), base=0):
    scratch = np.zeros((8, 8), np.uint32)
    for r in range(tiles.shape[0]):
        for c in range(tiles.shape[1]):
            s = 0 if sets is None else int(sets[r, c])
            f = 0 if flips is None else int(flips[r, c])
            draw_cell(rom, base + 16 * int(tiles[r, c]), colors[3 * s : 3 * s + 3], f, scratch, destination,
                      at[0] + 8 * r, at[1] + 8 * c)


def draw_sprites(rom, sprites, colors, destination, *, base=0):
    scratch = np.zeros((8, 8), np.uint32)
    for row, column, tile, s, f in np.asarray(sprites).tolist():
        draw_cell(rom, base + 16 * tile, colors[3 * s : 3 * s + 3], f, scratch, destination, row, column)

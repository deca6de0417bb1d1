"""Plain-Python reference implementations of the module's routines, for differential tests.

Written from the documented behaviour, pixel by pixel, without NumPy tricks.
"""

OPAQUE_ALPHA = 0xFF000000

PALETTE = [
    0x545454, 0x001E74, 0x081090, 0x300088, 0x440064, 0x5C0030, 0x540400, 0x3C1800,
    0x202A00, 0x083A00, 0x004000, 0x003C00, 0x00323C, 0x000000, 0x000000, 0x000000,
    0x989698, 0x084CC4, 0x3032EC, 0x5C1EE4, 0x8814B0, 0xA01464, 0x982220, 0x783C00,
    0x545A00, 0x287200, 0x087C00, 0x007628, 0x006678, 0x000000, 0x000000, 0x000000,
    0xECEEEC, 0x4C9AEC, 0x787CEC, 0xB062EC, 0xE454EC, 0xEC58B4, 0xEC6A64, 0xD48820,
    0xA0AA00, 0x74C400, 0x4CD020, 0x38CC6C, 0x38B4CC, 0x3C3C3C, 0x000000, 0x000000,
    0xECEEEC, 0xA8CCEC, 0xBCBCEC, 0xD4B2EC, 0xECAEEC, 0xECAED4, 0xECB4B0, 0xE4C490,
    0xCCD278, 0xB4DE78, 0xA8E290, 0x98E2B4, 0xA0D6E4, 0xA0A2A0, 0x000000, 0x000000,
]


def tile_color_indices(rom, address):
    """The 8x8 colour indices (0-3) of the tile at `address`, as a list of rows."""
    rows = []
    for y in range(8):
        low, high = rom[address + y], rom[address + y + 8]
        rows.append([((high >> (7 - x)) & 1) << 1 | ((low >> (7 - x)) & 1) for x in range(8)])
    return rows


def render_tile(rom, address, colors, destination):
    """Writes the tile into destination[:8, :8] (destination: anything indexable [y, x])."""
    for y, row in enumerate(tile_color_indices(rom, address)):
        for x, color_index in enumerate(row):
            destination[y, x] = 0 if color_index == 0 else OPAQUE_ALPHA | PALETTE[colors[color_index - 1]]


def blit(source, destination, coordinate):
    """Copies the non-zero pixels of `source` onto `destination` at (row, column)."""
    y, x = coordinate
    source_height, source_width = source.shape
    destination_height, destination_width = destination.shape
    for i in range(max(0, -y), min(source_height, destination_height - y)):
        for j in range(max(0, -x), min(source_width, destination_width - x)):
            value = int(source[i, j])
            if value != 0:
                destination[i + y, j + x] = value


def _offset(value, y):
    """An `at` value for destination row y: an int for every row, or one value per row."""
    return int(value) if isinstance(value, int) else int(value[y])


def draw_map(rom, tiles, colors, destination, *, sets=None, flips=None, at=(0, 0), base=0, wrap=False,
             background=None, palette=None, coverage=None):
    """draw_map pixel by pixel: destination pixel (y, x) shows map pixel (y - at[0][y], x - at[1][y]),
    taken modulo the map's size in pixels with `wrap`. A uint8 destination gets palette indices."""
    height, width = destination.shape
    rows, columns = tiles.shape
    map_height, map_width = 8 * rows, 8 * columns
    if map_height == 0 or map_width == 0:
        return
    indexed = destination.dtype.itemsize == 1
    values = list(range(64)) if indexed else [OPAQUE_ALPHA | c for c in PALETTE] if palette is None else [int(v) for v in palette]
    decoded = {}
    def on_map(value, size):
        """The map pixel coordinate `value` along an axis of `size` pixels, or None off the map."""
        if wrap:
            return value % size
        return value if 0 <= value < size else None

    for y in range(height):
        map_y = on_map(y - _offset(at[0], y), map_height)
        if map_y is None:
            continue
        for x in range(width):
            map_x = on_map(x - _offset(at[1], y), map_width)
            if map_x is None:
                continue
            r, c = map_y // 8, map_x // 8
            tile = int(tiles[r, c])
            color_set = 0 if sets is None else int(sets[r, c])
            flip = 0 if flips is None else int(flips[r, c])
            ty, tx = map_y % 8, map_x % 8
            if flip & 2:
                ty = 7 - ty
            if flip & 1:
                tx = 7 - tx
            if tile not in decoded:
                decoded[tile] = tile_color_indices(rom, base + 16 * tile)
            index = decoded[tile][ty][tx]
            if coverage is not None:
                coverage[y, x] = 1 if index else 0
            if index:
                destination[y, x] = values[colors[3 * color_set + index - 1]]
            elif background is not None:
                destination[y, x] = values[background]


def sprite_table(sprites, height=8):
    """Table rows (row, column, tile, set, flips) of a table, or of 4-byte records (a uint8 array
    or a byte string): byte 0 the row above the sprite, byte 1 the tile (with height 16, the tile
    pair (t & 0xFE) + 256 * (t & 1)), byte 2 the attributes (bits 0-1 set, 5 behind, 6 left-right,
    7 top-bottom), byte 3 the column."""
    if isinstance(sprites, (bytes, bytearray)) or sprites.dtype == "uint8":
        data = bytes(sprites) if isinstance(sprites, (bytes, bytearray)) else bytes(sprites.reshape(-1).tolist())
        rows = []
        for k in range(0, len(data), 4):
            y, t, a, x = data[k : k + 4]
            tile = t if height == 8 else (t & 0xFE) + 256 * (t & 1)
            rows.append((y + 1, x, tile, a & 3, (a >> 6 & 1) | (a >> 7 & 1) << 1 | (a >> 5 & 1) << 2))
        return rows
    return [tuple(int(v) for v in row) for row in sprites]


def draw_sprites(rom, sprites, colors, destination, *, base=0, at=(0, 0), height=8, first_on_top=False,
                 palette=None, coverage=None):
    """draw_sprites pixel by pixel. A sprite is 8 wide and `height` tall (tile t above t + 1),
    mirrored as a whole; flip bit 2 puts it behind the map: not drawn where coverage is non-zero.
    In order, later over earlier; or with first_on_top, the first sprite with colour index 1-3 at
    a pixel decides it (a covered one keeps the destination's pixel)."""
    destination_height, destination_width = destination.shape
    indexed = destination.dtype.itemsize == 1
    values = list(range(64)) if indexed else [OPAQUE_ALPHA | c for c in PALETTE] if palette is None else [int(v) for v in palette]
    decoded = {}
    claimed = set()
    for row, column, tile, color_set, flips in sprite_table(sprites, height):
        row, column = row + at[0], column + at[1]
        for y in range(height):
            for x in range(8):
                target = (row + y, column + x)
                if not (0 <= target[0] < destination_height and 0 <= target[1] < destination_width):
                    continue
                sy = height - 1 - y if flips & 2 else y
                sx = 7 - x if flips & 1 else x
                number = tile + sy // 8
                if number not in decoded:
                    decoded[number] = tile_color_indices(rom, base + 16 * number)
                index = decoded[number][sy % 8][sx]
                if index == 0:
                    continue
                if first_on_top:
                    if target in claimed:
                        continue
                    claimed.add(target)
                if flips & 4 and coverage is not None and coverage[target]:
                    continue
                destination[target] = values[colors[3 * color_set + index - 1]]

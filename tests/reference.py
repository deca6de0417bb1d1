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

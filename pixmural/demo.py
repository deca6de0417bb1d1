"""The demo tile bank that ships with pixmural: 36 glyphs (A-Z, 0-9) with a drop shadow,
then 12 patterns, together using all four colour indices."""

from collections.abc import Callable, Sequence

# 5x7 glyphs, one 5-bit row each, bit 4 leftmost.
GLYPHS = {
    "A": (0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), "B": (0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E),
    "C": (0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E), "D": (0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E),
    "E": (0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F), "F": (0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10),
    "G": (0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F), "H": (0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),
    "I": (0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E), "J": (0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C),
    "K": (0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11), "L": (0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F),
    "M": (0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11), "N": (0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11),
    "O": (0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E), "P": (0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10),
    "Q": (0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D), "R": (0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11),
    "S": (0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E), "T": (0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04),
    "U": (0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E), "V": (0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04),
    "W": (0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A), "X": (0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11),
    "Y": (0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04), "Z": (0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F),
    "0": (0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), "1": (0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    "2": (0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), "3": (0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),
    "4": (0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), "5": (0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),
    "6": (0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E), "7": (0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    "8": (0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), "9": (0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),
}

# Patterns as functions of (row, column) giving a colour index 0-3.
PATTERNS: tuple[Callable[[int, int], int], ...] = (
    lambda y, x: 1 + (x + y) % 2,  # checkerboard
    lambda y, x: y // 2,  # horizontal bands, all four indices
    lambda y, x: x // 2,  # vertical bands
    lambda y, x: (x + y) // 4,  # diagonal ramp
    lambda y, x: 3 if y in (0, 7) or x in (0, 7) else 2 if y in (1, 6) or x in (1, 6) else 1,  # frame
    lambda y, x: 3 if (y % 4 == 3) or (x + 4 * (y // 4 % 2)) % 8 == 0 else 2,  # bricks
    lambda y, x: 3 if (2 * y - 7) ** 2 + (2 * x - 7) ** 2 <= 40 else 0,  # disc
    lambda y, x: 2 if abs(2 * y - 7) + abs(2 * x - 7) <= 8 else 1,  # diamond
    lambda y, x: 3 if y % 3 == 1 and x % 3 == 1 else 0,  # dots
    lambda y, x: 1 if x == y or x == 7 - y else 0,  # cross
    lambda y, x: 2 if (y + (0, 1, 2, 1)[x % 4]) % 4 == 0 else 0,  # waves
    lambda y, x: (y // 4) * 2 + x // 4,  # quadrants 0, 1, 2, 3
)


def encode(indices: Sequence[Sequence[int]]) -> bytes:
    """16 bytes of two-plane tile data from 8 rows of 8 colour indices."""
    low = bytes(sum((v & 1) << (7 - x) for x, v in enumerate(row)) for row in indices)
    high = bytes(sum(((v >> 1) & 1) << (7 - x) for x, v in enumerate(row)) for row in indices)
    return low + high


def glyph_indices(rows: Sequence[int]) -> list[list[int]]:
    """A glyph at columns 1-5, rows 0-6 in colour index 3, its shadow one pixel down-right in 1."""
    ink = [[0] * 8 for _ in range(8)]
    for y, bits in enumerate(rows):
        for x in range(5):
            if bits >> (4 - x) & 1:
                ink[y][x + 1] = 3
    return [
        [3 if ink[y][x] else 1 if y and x and ink[y - 1][x - 1] else 0 for x in range(8)] for y in range(8)
    ]


def demo_bank() -> bytes:
    tiles = [encode(glyph_indices(rows)) for rows in GLYPHS.values()]
    tiles += [encode([[pattern(y, x) for x in range(8)] for y in range(8)]) for pattern in PATTERNS]
    return b"".join(tiles)


GLYPH_TILES = {character: number for number, character in enumerate(GLYPHS)}
PATTERN_TILES = {name: len(GLYPHS) + n for n, name in enumerate(
    ["checkerboard", "hbands", "vbands", "ramp", "frame", "bricks", "disc", "diamond", "dots", "cross", "waves", "quadrants"]
)}
# Colour sets of the demo screen: text, bricks, sky, water, sprites.
SCREEN_COLORS = bytes([0x30, 0x27, 0x16, 0x07, 0x17, 0x27, 0x11, 0x21, 0x31, 0x01, 0x11, 0x21, 0x0D, 0x2A, 0x38])
SCREEN_COLUMNS, SCREEN_ROWS = 32, 16


def demo_screen() -> tuple[bytes, bytes, bytes, list[tuple[int, int, int, int, int]]]:
    """The demo screen: tile numbers, colour sets and flips, one byte a map cell,
    SCREEN_COLUMNS cells a row, and sprites as (row, column, tile, set, flips) in pixels of
    the unscaled screen. Brick walls, a title, ramps mirrored each way, waves (every other one
    mirrored) and discs and letters as sprites, some partly off the screen."""
    tiles = [[PATTERN_TILES["dots"]] * SCREEN_COLUMNS for _ in range(SCREEN_ROWS)]
    sets = [[2] * SCREEN_COLUMNS for _ in range(SCREEN_ROWS)]
    flips = [[0] * SCREEN_COLUMNS for _ in range(SCREEN_ROWS)]
    for row in (0, 1, SCREEN_ROWS - 4):
        tiles[row] = [PATTERN_TILES["bricks"]] * SCREEN_COLUMNS
        sets[row] = [1] * SCREEN_COLUMNS
    for row in range(SCREEN_ROWS - 3, SCREEN_ROWS):
        tiles[row] = [PATTERN_TILES["waves"]] * SCREEN_COLUMNS
        sets[row] = [3] * SCREEN_COLUMNS
        flips[row] = [(column + row) % 2 for column in range(SCREEN_COLUMNS)]
    for row in range(4, 10):
        for column in (1, SCREEN_COLUMNS - 2):
            tiles[row][column] = PATTERN_TILES["ramp"]
            sets[row][column] = 1
            flips[row][column] = 2 if row >= 7 else 0  # the lower half mirrored top to bottom
            if column > 1:
                flips[row][column] |= 1  # and the right one left to right
    for column, character in enumerate("PIXMURAL", start=12):
        tiles[5][column] = GLYPH_TILES[character]
        sets[5][column] = 0
    for column, character in enumerate("TILE MAPS", start=11):
        if character != " ":
            tiles[7][column] = GLYPH_TILES[character]
            sets[7][column] = 0
    sprites = [(84, 40 + 18 * n, PATTERN_TILES["disc"], 4, 0) for n in range(5)]
    sprites += [(88, 200, GLYPH_TILES["A"], 0, 0), (90, 203, GLYPH_TILES["B"], 4, 0), (-3, 250, PATTERN_TILES["diamond"], 4, 0)]
    return (bytes(t for line in tiles for t in line), bytes(s for line in sets for s in line),
            bytes(f for line in flips for f in line), sprites)

"""Numbers the tool and its pictures share: the tile format, the palette, the limits, the
defaults of the command line and the signals that end it. Nothing here imports NumPy or the
extension modules."""

import signal

# Two-plane tiles: 8 x 8 pixels, 16 bytes (8 bytes of the low plane, then 8 of the high plane).
TILE_BYTES = 16
TILE_SIZE = 8
# Palette indices 0 to 63 of the master palette; the palette picture shows 16 swatches a row.
PALETTE_SIZE = 64
PALETTE_COLUMNS = 16
# Colour sets: three palette indices, for colour indices 1, 2 and 3.
COLORS_PER_SET = 3

# render_tile takes a 16-bit address, so a long run of tiles is drawn 4096 tiles (64 KiB) at a time.
ADDRESS_SPACE = 0x10000
TILES_PER_BLOCK = ADDRESS_SPACE // TILE_BYTES
# The most tiles one draw_map call numbers (a uint16 map).
MAX_MAP_TILES = 0x10000
# Tile numbers of a map file are bytes: a map uses at most 256 tiles from its base.
MAP_FILE_TILES = 256
# The flip bits of a cell: bit 0 mirrors left-right, bit 1 top-bottom.
MAX_FLIPS = 3

# The largest picture drawn: 64 Mi pixels, 256 MiB of ARGB pixels while it is drawn.
MAX_PIXELS = 1 << 26
# Pictures of at most this many distinct pixels are written with indexed colours.
MAX_INDEXED_COLORS = 256

DEFAULT_COLORS = "0x16,0x27,0x30"
DEFAULT_BACKGROUND = "0x0F"
DEFAULT_GRID = "0x00"
DEFAULT_SCALE = 2
DEFAULT_SHEET_COLUMNS = 16
DEFAULT_MAP_COLUMNS = 32
DEFAULT_SWATCH = 16

# Signals that end the command through an exception (as Ctrl-C does), so partial files are removed.
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)

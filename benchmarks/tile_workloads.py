"""pixmural.tiles against what a user would do instead: NumPy's unpackbits and packbits for
decode and encode, and, for split, Pillow decoding the picture's PNG (what every import of a
picture starts with, so split's time reads as a share of it)."""

import io
from dataclasses import dataclass

import numpy as np
from PIL import Image

from pixmural import layers, tiles, tilepx


def numpy_decode(rom):
    bits = np.unpackbits(np.frombuffer(rom, np.uint8)).reshape(-1, 2, 8, 8)
    return bits[:, 0] | (bits[:, 1] << 1)


def numpy_encode(indices):
    stack = indices.reshape(-1, 8, 8)
    return np.stack([np.packbits(stack & 1, axis=-1), np.packbits(stack >> 1, axis=-1)], axis=1).tobytes()


def pillow_decode(png):
    with Image.open(io.BytesIO(png)) as image:
        image.load()


# Colours that stay distinct from each other and from the background 0x0F.
DISTINCT = [c for c in range(64) if c & 0x0F < 0x0D and c != 0x30]


def drawn_picture(cell_rows, cell_columns, tile_count, set_count, seed):
    """A picture drawn with draw_map: random tiles from a bank of `tile_count`, a random set
    of `set_count` for each 2x2 area, on the background 0x0F."""
    generator = np.random.default_rng(seed)
    rom = generator.integers(0, 256, 16 * tile_count, dtype=np.uint8).tobytes()
    colors = bytes(generator.choice(DISTINCT, 3 * set_count, replace=False).astype(np.uint8))
    tile_map = generator.integers(0, tile_count, (cell_rows, cell_columns)).astype(np.uint8 if tile_count <= 256 else np.uint16)
    areas = generator.integers(0, set_count, ((cell_rows + 1) // 2, (cell_columns + 1) // 2), dtype=np.uint8)
    sets = np.ascontiguousarray(areas.repeat(2, 0).repeat(2, 1)[:cell_rows, :cell_columns])
    picture = np.full((8 * cell_rows, 8 * cell_columns), tilepx.get_color(0x0F), np.uint32)
    layers.draw_map(rom, tile_map, colors, picture, sets=sets)
    return picture


def png_of(picture):
    rgb = np.stack([(picture >> 16) & 0xFF, (picture >> 8) & 0xFF, picture & 0xFF], axis=-1).astype(np.uint8)
    out = io.BytesIO()
    Image.fromarray(rgb, "RGB").save(out, "PNG")
    return out.getvalue()


@dataclass
class Workload:
    """One timed row: tiles' call and the peer's, each (function, positional arguments,
    keyword arguments), and the ratio the row must stay under (tiles / peer)."""

    name: str
    calls: int
    tiles: tuple
    peer_name: str
    peer: tuple
    target: float


def workloads():
    generator = np.random.default_rng(17)
    bank = generator.integers(0, 256, 16 * 65536, dtype=np.uint8).tobytes()
    one = bank[:16]
    indices = tiles.decode(bank)
    tile = np.ascontiguousarray(indices[0])
    screen = drawn_picture(30, 32, 128, 4, seed=3)
    big = drawn_picture(256, 256, 200, 4, seed=4)
    return [
        Workload("tiles.decode 65536 tiles", 10, (tiles.decode, (bank,), {}), "unpackbits", (numpy_decode, (bank,), {}), 1 / 20),
        Workload("tiles.decode 1 tile", 20000, (tiles.decode, (one,), {}), "unpackbits", (numpy_decode, (one,), {}), 1 / 10),
        Workload("tiles.encode 65536 tiles", 10, (tiles.encode, (indices,), {}), "packbits", (numpy_encode, (indices,), {}), 1 / 50),
        Workload("tiles.encode 1 tile", 20000, (tiles.encode, (tile,), {}), "packbits", (numpy_encode, (tile,), {}), 1 / 30),
        Workload("tiles.split 256x240 screen, 2x2 areas", 100, (tiles.split, (screen,), {"area": 2}),
                 "Pillow PNG decode", (pillow_decode, (png_of(screen),), {}), 0.5),
        Workload("tiles.split 2048x2048 picture, 2x2 areas", 3, (tiles.split, (big,), {"area": 2}),
                 "Pillow PNG decode", (pillow_decode, (png_of(big),), {}), 0.3),
    ]


def check(entries):
    """decode and encode must give the peers' results, and split must draw the picture back,
    before anything is timed."""
    for workload in entries:
        function, args, kwargs = workload.tiles
        result = function(*args, **kwargs)
        if function is tiles.split:
            picture = args[0]
            out = np.full(picture.shape, tilepx.get_color(result.background), np.uint32)
            layers.draw_map(result.rom, result.tiles, result.colors, out, sets=result.sets, flips=result.flips)
            same = np.array_equal(out, picture)
        else:
            peer, peer_args, _ = workload.peer
            expected = peer(*peer_args)
            same = result == expected if isinstance(result, bytes) else np.array_equal(result, expected)
        if not same:
            raise SystemExit(f"bench: {workload.name} differs from its peer; aborting")

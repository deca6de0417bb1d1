"""What a user would write instead of tilepx: a vectorised NumPy version, a numba version and
a plain-Python version, each with tilepx's signatures."""

import numpy as np

from pixmural.tilepx import get_color

PIXELS = np.array([get_color(i) for i in range(64)], np.uint32)
PIXELS_LIST = PIXELS.tolist()


def clip(source_shape, destination_shape, y, x):
    (source_height, source_width), (destination_height, destination_width) = source_shape, destination_shape
    return max(0, -y), min(source_height, destination_height - y), max(0, -x), min(source_width, destination_width - x)


class NumPyPeer:
    name = "numpy"

    @staticmethod
    def render_tile(rom, address, colors, destination):
        bits = np.unpackbits(np.frombuffer(rom, np.uint8, 16, address)).reshape(2, 8, 8)
        lut = np.zeros(4, np.uint32)
        lut[1:] = PIXELS[np.frombuffer(colors, np.uint8, 3)]
        destination[:8, :8] = lut[bits[0] | (bits[1] << 1)]

    @staticmethod
    def blit(source, destination, coordinate):
        y, x = int(coordinate[0]), int(coordinate[1])
        i0, i1, j0, j1 = clip(source.shape, destination.shape, y, x)
        if i0 < i1 and j0 < j1:
            part = source[i0:i1, j0:j1]
            np.copyto(destination[i0 + y : i1 + y, j0 + x : j1 + x], part, where=part != 0)

    @staticmethod
    def get_color(index):
        return int(PIXELS[index])


class PythonPeer:
    name = "python"

    @staticmethod
    def render_tile(rom, address, colors, destination):
        lut = (0, PIXELS_LIST[colors[0]], PIXELS_LIST[colors[1]], PIXELS_LIST[colors[2]])
        for y in range(8):
            low, high = rom[address + y], rom[address + y + 8]
            destination[y, :8] = [lut[((high >> (7 - x)) & 1) << 1 | ((low >> (7 - x)) & 1)] for x in range(8)]

    @staticmethod
    def blit(source, destination, coordinate):
        y, x = int(coordinate[0]), int(coordinate[1])
        i0, i1, j0, j1 = clip(source.shape, destination.shape, y, x)
        for i in range(i0, i1):
            row = source[i].tolist()
            for j in range(j0, j1):
                if row[j]:
                    destination[i + y, j + x] = row[j]

    @staticmethod
    def get_color(index):
        return PIXELS_LIST[index]


def make_numba_peer():
    """The numba peer, or None without numba."""
    try:
        import numba
    except ImportError:
        return None

    pixels = PIXELS.copy()

    @numba.njit(cache=False)
    def render(rom, address, colors, destination):
        for y in range(8):
            low, high = rom[address + y], rom[address + y + 8]
            for x in range(8):
                index = ((high >> (7 - x)) & 1) << 1 | ((low >> (7 - x)) & 1)
                destination[y, x] = 0 if index == 0 else pixels[colors[index - 1]]

    @numba.njit(cache=False)
    def blit_pixels(source, destination, y, x):
        i0, i1 = max(0, -y), min(source.shape[0], destination.shape[0] - y)
        j0, j1 = max(0, -x), min(source.shape[1], destination.shape[1] - x)
        for i in range(i0, i1):
            for j in range(j0, j1):
                value = source[i, j]
                if value != 0:
                    destination[i + y, j + x] = value

    @numba.njit(cache=False)
    def color(index):
        return pixels[index]

    class NumbaPeer:
        name = "numba"

        @staticmethod
        def render_tile(rom, address, colors, destination):
            render(np.frombuffer(rom, np.uint8), address, np.frombuffer(colors, np.uint8), destination)

        @staticmethod
        def blit(source, destination, coordinate):
            blit_pixels(source, destination, int(coordinate[0]), int(coordinate[1]))

        @staticmethod
        def get_color(index):
            return int(color(index))

    return NumbaPeer

"""What the layer option tests share: random tile banks and a pixel array's contents in each of
the destination layouts the layers take."""

import numpy as np

KINDS = ["plain", "transposed", "stepped", "reversed", "upside down", "padded"]


def bank(tiles, seed=0):
    return np.random.default_rng(seed).integers(0, 256, 16 * tiles, dtype=np.uint8).tobytes()


def view_of(base, kind):
    """A view of `base`'s contents of the given layout, of base's shape."""
    if kind == "transposed":
        return np.ascontiguousarray(base.T).T
    if kind == "stepped":
        big = np.zeros((2 * base.shape[0], 3 * base.shape[1]), base.dtype)
        view = big[::2, 1::3]
        view[...] = base
        return view
    if kind == "reversed":
        return np.ascontiguousarray(base[::-1, ::-1])[::-1, ::-1]
    if kind == "upside down":  # rows in reverse order, each of adjacent elements
        return np.ascontiguousarray(base[::-1])[::-1]
    if kind == "padded":  # rows of adjacent elements further apart than a row
        big = np.zeros((base.shape[0], base.shape[1] + 5), base.dtype)
        view = big[:, 3 : 3 + base.shape[1]]
        view[...] = base
        return view
    return base.copy()

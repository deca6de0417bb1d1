"""Objects the tests share: integer-like arguments, an ndarray subclass and pixel arrays."""

import numpy as np


class Integer:
    """An object whose __int__ returns what it was given."""

    def __init__(self, result):
        self.result = result

    def __int__(self):
        return self.result


class IntSubclass(int):
    pass


class PixelSubclass(np.ndarray):
    """An ndarray subclass: passes the type check, takes the buffer-protocol path."""


def pixels(rows=8, columns=8, dtype=np.uint32):
    return np.zeros((rows, columns), dtype)


def read_only(array):
    array.flags.writeable = False
    return array

from typing import NamedTuple

import numpy as np
import numpy.typing as npt

_Bytes = bytes | bytearray | npt.NDArray[np.uint8]

class Split(NamedTuple):
    rom: bytes
    tiles: npt.NDArray[np.uint8] | npt.NDArray[np.uint16]
    sets: npt.NDArray[np.uint8]
    flips: npt.NDArray[np.uint8]
    colors: bytes
    background: int

def decode(
    rom: bytes | bytearray | memoryview | npt.NDArray[np.uint8], *, base: int = 0, count: int | None = None
) -> npt.NDArray[np.uint8]: ...
def encode(indices: npt.NDArray[np.integer]) -> bytes: ...
def split(
    picture: npt.NDArray[np.uint32],
    *,
    colors: _Bytes | None = None,
    background: int | None = None,
    mirror: bool = False,
    area: int = 1,
    sheet: bool = False,
    max_tiles: int | None = None,
    max_sets: int | None = None,
) -> Split: ...

"""The master palette and get_color."""

import re

import numpy as np
import pytest

from pixmural.tilepx import get_color
from reference import OPAQUE_ALPHA, PALETTE

PALETTE_INDEX_ERROR = "palette index {} is out of range (0 to 63)"


def test_every_entry_is_the_opaque_palette_colour():
    assert [get_color(index) for index in range(64)] == [OPAQUE_ALPHA | rgb for rgb in PALETTE]


@pytest.mark.parametrize(
    "index, expected",
    [
        (0, 0xFF545454),
        (0x0D, 0xFF000000),
        (0x1F, 0xFF000000),
        (0x3F, 0xFF000000),
        (0x20, 0xFFECEEEC),
        (0x30, 0xFFECEEEC),
        (True, 0xFF001E74),
        (np.int64(0x2C), 0xFF38B4CC),
        (np.uint8(0x16), 0xFF982220),
    ],
)
def test_lookup(index, expected):
    assert get_color(index) == expected
    assert get_color(index=index) == expected


@pytest.mark.parametrize("index", [64, 65, 1000, -1, -64, 2**40])
def test_index_outside_the_palette_raises_index_error(index):
    with pytest.raises(IndexError, match=re.escape(PALETTE_INDEX_ERROR.format(index))):
        get_color(index)


@pytest.mark.parametrize(
    "index, error, message",
    [
        (1.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("1", TypeError, "'str' object cannot be interpreted as an integer"),
        (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
        (2**63, OverflowError, "Python int too large to convert to C ssize_t"),
    ],
)
def test_index_that_is_not_a_machine_integer(index, error, message):
    with pytest.raises(error, match=re.escape(message)):
        get_color(index)

"""Argument binding and scalar conversion, as every function's callers see them."""

import re
import warnings

import numpy as np
import pytest

from helpers import Integer, IntSubclass, pixels
from pixmural.tilepx import blit, get_color, render_tile

TILE = bytes(16)
COLORS = bytes([1, 2, 3])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: get_color(), "get_color() takes exactly 1 positional argument (0 given)"),
        (lambda: get_color(1, 2), "get_color() takes exactly 1 positional argument (2 given)"),
        (lambda: get_color(1, index=1), "get_color() got multiple values for keyword argument 'index'"),
        (lambda: get_color(idx=1), "get_color() got an unexpected keyword argument 'idx'"),
        (lambda: get_color(1, idx=1), "get_color() got an unexpected keyword argument 'idx'"),
        (lambda: blit(pixels(), pixels()), "blit() takes exactly 3 positional arguments (2 given)"),
        (lambda: blit(pixels(), coordinate=(0, 0)), "blit() takes exactly 3 positional arguments (1 given)"),
        (lambda: blit(pixels(), pixels(), (0, 0), 1, x=1), "blit() takes exactly 3 positional arguments (4 given)"),
        (lambda: render_tile(TILE, 0, COLORS, pixels(), 0), "render_tile() takes exactly 4 positional arguments (5 given)"),
        (lambda: render_tile(TILE, 0, destination=pixels()), "render_tile() takes exactly 4 positional arguments (2 given)"),
        (lambda: render_tile(TILE, rom=TILE, address=0, colors=COLORS), "render_tile() got multiple values for keyword argument 'rom'"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call()


class Keyword(str):
    """A str subclass whose __hash__ and __eq__ binding must never call."""

    armed = False

    def __hash__(self):
        if Keyword.armed:
            raise ZeroDivisionError("__hash__ called")
        return str.__hash__(self) + 1

    def __eq__(self, other):
        if Keyword.armed:
            raise ZeroDivisionError("__eq__ called")
        return str.__eq__(self, other)


def keywords(**values):
    """A keyword dict whose names are Keyword objects, armed once the dict is built."""
    Keyword.armed = False
    built = {Keyword(name): value for name, value in values.items()}
    Keyword.armed = True
    return built


def test_keywords_bind_by_name_whatever_the_string_object():
    built = "".join(["in", "dex"])  # equal to the parameter name, but not the same object
    assert get_color(**{built: 1}) == get_color(1)
    assert get_color(**keywords(index=1)) == get_color(1)
    destination = pixels()
    render_tile(TILE, **keywords(address=0, colors=COLORS, destination=destination))
    with pytest.raises(TypeError, match=re.escape("get_color() got an unexpected keyword argument 'idx'")):
        get_color(**keywords(idx=1))
    with pytest.raises(TypeError, match=re.escape("get_color() got multiple values for keyword argument 'index'")):
        get_color(1, **keywords(index=1))


def test_keyword_forms_match_the_positional_form():
    rom = bytearray(range(16))
    positional, keywords, mixed = pixels(), pixels(), pixels()
    render_tile(bytes(rom), 0, COLORS, positional)
    render_tile(destination=keywords, colors=COLORS, address=0, rom=rom)
    render_tile(rom, address=0, colors=COLORS, destination=mixed)
    assert (keywords == positional).all() and (mixed == positional).all()
    tile = positional.copy()
    blit(coordinate=(1, 1), destination=(canvas := pixels(9, 9)), source=tile)
    assert (canvas[1:, 1:] == tile).all()


@pytest.mark.parametrize(
    "address, expected",
    [
        (0, 0),
        (65535, 65535),
        (True, 1),
        (3.9, 3),
        (np.uint16(7), 7),
        (Integer(5), 5),
    ],
)
def test_address_conversion(address, expected):
    rom = bytearray(65536 + 16)
    rom[expected] = 0x80  # top-left pixel, colour index 1
    destination = pixels()
    render_tile(rom, address, COLORS, destination)
    assert destination[0, 0] == get_color(COLORS[0])


@pytest.mark.parametrize(
    "address, error, message",
    [
        (65536, OverflowError, "value too large to convert to unsigned short"),
        (2**63, OverflowError, "value too large to convert to unsigned short"),
        (2**64, OverflowError, "Python int too large to convert to C unsigned long"),
        (-1, OverflowError, "can't convert negative value to unsigned short"),
        (-(2**70), OverflowError, "can't convert negative value to unsigned short"),
        (-0.5 - 1, OverflowError, "can't convert negative value to unsigned short"),
        ("0", TypeError, "an integer is required"),
        (None, TypeError, "an integer is required"),
        (Integer(1.5), TypeError, "__int__ returned non-int (type float)"),
    ],
)
def test_address_conversion_errors(address, error, message):
    destination = pixels()
    with pytest.raises(error, match=re.escape(message)):
        render_tile(bytes(32), address, COLORS, destination)


def test_int_subclass_from_int_warns_and_converts():
    with pytest.warns(DeprecationWarning, match=re.escape("__int__ returned non-int (type IntSubclass).  The ability")):
        render_tile(bytes(32), Integer(IntSubclass(1)), COLORS, pixels())
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            render_tile(bytes(32), Integer(IntSubclass(1)), COLORS, pixels())


@pytest.mark.parametrize(
    "rom, colors, message",
    [
        (memoryview(TILE), COLORS, "expected bytes, memoryview found"),
        ("x" * 16, COLORS, "expected bytes, str found"),
        (None, COLORS, "expected bytes, NoneType found"),
        (TILE, [1, 2, 3], "expected bytes, list found"),
        (TILE, np.array([1, 2, 3], np.uint8), "expected bytes, numpy.ndarray found"),
    ],
)
def test_byte_strings_must_be_bytes_or_bytearray(rom, colors, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        render_tile(rom, 0, colors, pixels())


def test_conversions_run_in_order_and_stop_at_the_first_failure():
    with pytest.raises(TypeError, match=re.escape("expected bytes, str found")):
        render_tile("rom", -1, "colors", [])
    with pytest.raises(OverflowError, match=re.escape("can't convert negative value")):
        render_tile(TILE, -1, "colors", [])
    with pytest.raises(TypeError, match=re.escape("expected bytes, str found")):
        render_tile(TILE, 0, "colors", [])


def test_byte_string_subclasses_and_empty_bytearray_are_accepted():
    class Rom(bytes):
        pass

    destination = pixels() + 1
    render_tile(Rom(TILE), 0, bytearray(), destination)  # an empty tile uses no colour
    assert not destination.any()

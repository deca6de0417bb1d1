"""Python code that a call itself runs (a warning hook, a Python __buffer__, __int__, a thread
scheduled meanwhile) may reallocate the arrays: the call then works on the arrays as they now
are, or raises RuntimeError before any pixel is written. Under the sanitizer build, a read or
write of the freed memory fails the run."""

import re
import threading
import warnings

import numpy as np
import pytest

from helpers import PixelSubclass

from pixmural.layers import draw_map, draw_sprites
from pixmural.tilepx import blit, get_color, render_tile

CHANGED = "{} changed while the call was being prepared"


def warn_on_write(rows, columns):
    """A writable array that warns on its first write: its writable export runs Python code."""
    _, array = np.broadcast_arrays(np.zeros((rows, columns), np.uint32), np.zeros((rows, 1), np.uint32))
    return array


class Exporting(np.ndarray):
    """An ndarray subclass with a Python __buffer__ that first runs `hook`."""

    hook = None

    def __buffer__(self, flags):
        if self.hook is not None:
            self.hook()
        return super().__buffer__(flags)


def owned(shape, fill, cls=np.ndarray, hook=None):
    """A uint32 array of class `cls` that owns its memory, so that it can be resized."""
    array = cls(shape, np.uint32)
    array[...] = fill
    if cls is Exporting:
        array.hook = hook
    return array


def shrink(array):
    return lambda: array.resize((1, 1), refcheck=False)


def in_a_thread(work):
    def hook():
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()

    return hook


@pytest.fixture
def warning_hook():
    """Sets what the warning machinery runs for the next warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("always")

        def set_hook(hook):
            warnings.showwarning = lambda *args, **kwargs: hook()

        yield set_hook


@pytest.mark.parametrize("source_kind", ["exact", "subclass"])
@pytest.mark.parametrize("threaded", [False, True])
def test_destination_warning_that_frees_the_source_finds_it_at_its_new_size(warning_hook, source_kind, threaded):
    source = owned((64, 64), 0x11223344, PixelSubclass if source_kind == "subclass" else np.ndarray)
    destination = warn_on_write(64, 64)
    hook = shrink(source)
    warning_hook(in_a_thread(hook) if threaded else hook)
    blit(source, destination, (0, 0))
    # The destination's rows are one shared element each; only source pixel (0, 0) is left.
    assert destination[:, 0].tolist() == [0x11223344] + [0] * 63


@pytest.mark.parametrize("threaded", [False, True])
def test_source_freed_after_its_view_was_taken_is_refused(warning_hook, threaded):
    source = owned((64, 64), 7, Exporting)
    hook = in_a_thread(shrink(source)) if threaded else shrink(source)
    warning_hook(hook)
    for destination in [warn_on_write(64, 64), owned((64, 64), 0, Exporting, hook)]:
        source.resize((64, 64), refcheck=False)
        before = np.asarray(destination).copy()
        # A source with a Python export is taken first, so the destination's Python code runs
        # after the source's layout was read.
        with pytest.raises(RuntimeError, match=re.escape(CHANGED.format("source"))):
            blit(source, destination, (0, 0))
        assert (np.asarray(destination) == before).all()


def test_export_that_resizes_its_own_array_first_gives_the_new_memory():
    destination = owned((16, 16), 0, Exporting)
    destination.hook = shrink(destination)
    blit(np.ones((4, 4), np.uint32), destination, (0, 0))
    source = owned((16, 16), 3, Exporting)
    source.hook = shrink(source)
    render_target = np.zeros((4, 4), np.uint32)
    blit(source, render_target, (1, 1))
    assert np.asarray(destination).tolist() == [[1]] and render_target[1:, 1:].sum() == 3


def test_coordinate_and_address_code_runs_before_any_layout_is_read():
    source, destination = np.ones((8, 8), np.uint32), np.zeros((8, 8), np.uint32)

    class Resizing:
        def __init__(self, array, shape):
            self.array, self.shape = array, shape

        def __int__(self):
            self.array.resize(self.shape, refcheck=False)
            return 0

    blit(source, destination, (Resizing(destination, (3, 3)), Resizing(source, (2, 2))))
    assert destination.tolist() == [[1, 1, 0], [1, 1, 0], [0, 0, 0]]
    with pytest.raises(IndexError, match=re.escape("Out of bounds on buffer access (axis 1)")):
        render_tile(bytes([0xFF] * 16), Resizing(destination, (1, 4)), bytes([1, 2, 3]), destination)
    assert destination.shape == (1, 4) and (destination != 0).all()


class Index:
    """An int through __index__, after running `hook`."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __index__(self):
        self.hook()
        return self.value


def test_layers_read_their_inputs_after_the_last_python_code(warning_hook):
    rom, colors = bytearray([0xFF] * 64), bytes([1, 2, 3])
    tiles = np.zeros((4, 4), np.uint8)
    destination = owned((32, 32), 0)

    def shrink_all():
        tiles.resize((1, 1), refcheck=False)
        destination.resize((8, 8), refcheck=False)

    draw_map(rom, tiles, colors, destination, at=(Index(0, shrink_all), 0))
    assert destination.shape == (8, 8) and (destination != 0).all()

    # The destination's warning runs Python code after at and base: the map is read after it.
    sprites = np.zeros((40, 5), np.int64)
    warning_hook(lambda: sprites.resize((1, 5), refcheck=False))
    target = warn_on_write(16, 16)
    draw_sprites(bytes(rom), sprites, colors, target)
    assert target[:8, 0].tolist() == [get_color(3)] * 8 and (target[8:, 0] == 0).all()  # one sprite left

    # A Python export of the destination that empties rom: rom is read after it.
    rom[:] = bytes([0xFF] * 16)
    refill = owned((8, 8), 0, Exporting, rom.clear)
    with pytest.raises(IndexError, match=re.escape("tiles[0, 0] is tile 0, which needs rom bytes 0 to 15, but rom holds 0 bytes")):
        draw_map(rom, np.zeros((1, 1), np.uint8), colors, refill)

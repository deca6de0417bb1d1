"""Calls in several threads at once: every function of tilepx, layers and tiles, each thread
with inputs of its own (a tile bank of its own in each) or all sharing one (drawing into
disjoint bands of one destination), every result compared with the single-threaded one;
inputs changed by another thread while calls read them; the byte inputs' exports, which a
call holds to its end and no longer; and the module definitions that tell a free-threaded
interpreter which modules run without its lock. On the normal build the threads take turns
between calls; on a free-threaded one the calls of layers and tiles run at once."""

import ctypes
import re
import subprocess
import sys
import sysconfig
import textwrap
import threading

import numpy as np
import pytest

from pixmural import layers, tilepx, tiles

THREADS = 8
ROUNDS = 12
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
SET_COUNT = 8


def run_at_once(work, threads=THREADS):
    """work(t) in `threads` threads released together; their results in thread order. The first
    exception a thread raised is raised here once all have ended."""
    barrier = threading.Barrier(threads)
    results = [None] * threads
    errors = []

    def body(t):
        try:
            barrier.wait()
            results[t] = work(t)
        except BaseException as error:  # noqa: BLE001 - handed to the test's thread
            errors.append(error)

    workers = [threading.Thread(target=body, args=(t,)) for t in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    if errors:
        raise errors[0]
    return results


def same(result, expected):
    """Whether two results are equal, arrays by dtype, shape and elements, tuples field by field."""
    if isinstance(expected, tuple):
        return type(result) is type(expected) and all(map(same, result, expected))
    if isinstance(expected, np.ndarray):
        return result.dtype == expected.dtype and np.array_equal(result, expected)
    return type(result) is type(expected) and result == expected


class Inputs:
    """A tile bank, colour sets, a map, sprites and a picture drawn from them, made from `seed`."""

    def __init__(self, seed):
        generator = np.random.default_rng(seed)
        self.rom = generator.integers(0, 256, 4096, dtype=np.uint8).tobytes()
        self.colors = generator.integers(0, 64, 3 * SET_COUNT, dtype=np.uint8).tobytes()
        self.tiles = generator.integers(0, 256, (30, 32), dtype=np.uint8)
        self.sets = generator.integers(0, SET_COUNT, (30, 32), dtype=np.uint8)
        self.flips = generator.integers(0, 4, (30, 32), dtype=np.uint8)
        rows = generator.integers(-8, 240, 64)
        columns = generator.integers(-8, 256, 64)
        numbers = generator.integers(0, 256, 64)
        self.sprites = np.stack(
            [rows, columns, numbers, generator.integers(0, SET_COUNT, 64), generator.integers(0, 4, 64)], axis=1
        ).astype(np.int16)
        self.addresses = generator.integers(0, 4096 - 16, 16).tolist()
        self.picture = np.zeros((64, 64), np.uint32)
        layers.draw_map(self.rom, self.tiles[:8, :8], self.colors[:12], self.picture, sets=self.sets[:8, :8] % 4,
                        flips=self.flips[:8, :8])
        self.indices = tiles.decode(self.rom, count=32)


def every_function(inputs, rom, colors):
    """(name, call) of every function of the three modules, each call making its result anew
    from `inputs` with the byte inputs `rom` and `colors` (of the kind under test; tilepx, which
    takes no arrays, reads the same bytes as bytes where they are arrays)."""
    tile_rom = inputs.rom if isinstance(rom, np.ndarray) else rom
    tile_colors = inputs.colors if isinstance(colors, np.ndarray) else colors

    def render_tiles():
        out = np.zeros((16, 128), np.uint32)
        for k, address in enumerate(inputs.addresses):
            tilepx.render_tile(tile_rom, address, tile_colors, out[8 * (k // 8) :, 16 * (k % 8) :])
        return out

    def blits():
        tile = np.zeros((8, 8), np.uint32)
        tilepx.render_tile(tile_rom, inputs.addresses[0], tile_colors, tile)
        out = np.zeros((40, 50), np.uint32)
        for coordinate in [(0, 0), [3, 41], (-5, 7), [30, -4], (36, 46)]:
            tilepx.blit(tile, out, coordinate)
        tilepx.blit(out[:20, :20].T, out, (20, 30))
        return out

    def draw_map(destination_of, tile_dtype=np.uint8):
        def call():
            out = np.zeros((240, 256), np.uint32)
            layers.draw_map(rom, inputs.tiles.astype(tile_dtype), colors, destination_of(out), sets=inputs.sets,
                            flips=inputs.flips, at=(-3, 5))
            return out

        return call

    def draw_sprites():
        out = np.zeros((240, 256), np.uint32)
        layers.draw_sprites(rom, inputs.sprites, colors, out)
        return out

    def draw_frame():
        # The frame options' walks and their per-thread blocks: per-row offsets, the aligned walk
        # with wrap, background and coverage, sprites behind the map with the first on top.
        out = np.zeros((240, 256), np.uint32)
        covered = np.zeros((208, 256), np.uint8)
        grids = {"sets": inputs.sets, "flips": inputs.flips}
        layers.draw_map(rom, inputs.tiles, colors, out[:32], **grids, at=(0, np.arange(32) % 5 - 9), wrap=True)
        layers.draw_map(rom, inputs.tiles, colors, out[32:], **grids, at=(-3, 5), wrap=True, background=0x0F,
                        coverage=covered)
        sprites = inputs.sprites.copy()
        sprites[::3, 4] |= 4  # every third behind the map
        layers.draw_sprites(rom, sprites, colors, out[32:], first_on_top=True, coverage=covered)
        return out, covered

    return [
        ("get_color", lambda: [tilepx.get_color(index) for index in range(64)]),
        ("render_tile", render_tiles),
        ("blit", blits),
        ("draw_map", draw_map(lambda out: out)),
        ("draw_map transposed", draw_map(lambda out: out.T)),
        ("draw_map stepped", draw_map(lambda out: out[::2, ::-1])),
        ("draw_map uint16 tiles", draw_map(lambda out: out, np.uint16)),
        ("draw_sprites", draw_sprites),
        ("a frame", draw_frame),
        ("decode", lambda: tiles.decode(rom, base=16, count=100)),
        ("encode", lambda: tiles.encode(inputs.indices)),
        ("split", lambda: tiles.split(inputs.picture, mirror=True)),
        ("split with colors", lambda: tiles.split(inputs.picture, colors=colors)),
    ]


def wrong_results(calls, expected, t):
    """The names of the calls whose results differ from `expected`, each call made ROUNDS times
    in thread t, which goes through the list from its own starting point, so that different
    functions run at the same time."""
    start = t % len(calls)
    return [name for _ in range(ROUNDS) for name, call in calls[start:] + calls[:start] if not same(call(), expected[name])]


def test_every_function_in_every_thread_with_inputs_of_its_own():
    # Each thread its own bank, so the calls of a thread must never see another's tiles.
    calls = [every_function(inputs, inputs.rom, inputs.colors) for inputs in map(Inputs, range(THREADS))]
    expected = [{name: call() for name, call in thread_calls} for thread_calls in calls]

    assert run_at_once(lambda t: wrong_results(calls[t], expected[t], t)) == [[]] * THREADS


BYTE_KINDS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "array": lambda data: np.frombuffer(data, np.uint8).copy(),
}


@pytest.mark.parametrize("kind", BYTE_KINDS)
def test_every_function_in_every_thread_sharing_one_bank(kind):
    inputs = Inputs(1)
    rom, colors = BYTE_KINDS[kind](inputs.rom), BYTE_KINDS[kind](inputs.colors)
    calls = every_function(inputs, rom, colors)
    expected = {name: call() for name, call in calls}

    assert run_at_once(lambda t: wrong_results(calls, expected, t)) == [[]] * THREADS
    assert bytes(rom) == inputs.rom and bytes(colors) == inputs.colors


def test_memoryview_rom_shared_by_every_thread():
    inputs = Inputs(2)
    rom = memoryview(bytearray(inputs.rom))
    expected = tiles.decode(inputs.rom, base=16, count=100)

    def work(t):
        return all(same(tiles.decode(rom, base=16, count=100), expected) for _ in range(ROUNDS))

    assert run_at_once(work) == [True] * THREADS


def band_workers(inputs):
    """(draw(t, canvas), rows) pairs: thread t draws into band t of one 240 x 256 canvas only."""
    rows = 240 // THREADS

    def band(canvas, t):
        return canvas[rows * t : rows * (t + 1)]

    def tiles_and_blits(t, canvas):
        tile = np.zeros((8, 8), np.uint32)
        out = band(canvas, t)
        for column in range(0, 256, 8):
            address = inputs.addresses[(column // 8 + t) % len(inputs.addresses)]
            tilepx.render_tile(inputs.rom, address, inputs.colors, tile)
            tilepx.blit(tile, out, [t % 3 - 1, column])
            tilepx.blit(tile, out, (rows - 7, column + 3))
        tilepx.render_tile(inputs.rom, inputs.addresses[t], inputs.colors, out[8:, 100:])

    def a_map(t, canvas):
        layers.draw_map(inputs.rom, inputs.tiles, inputs.colors, band(canvas, t), sets=inputs.sets,
                        flips=inputs.flips, at=(-8 * t, -4))

    def a_transposed_map(t, canvas):
        layers.draw_map(inputs.rom, inputs.tiles, inputs.colors, band(canvas.T.copy().T, t).T, sets=inputs.sets)

    def sprites(t, canvas):
        layers.draw_sprites(inputs.rom, inputs.sprites, inputs.colors, band(canvas, t))

    return [tiles_and_blits, a_map, a_transposed_map, sprites]


@pytest.mark.parametrize("draw", band_workers(Inputs(3)), ids=lambda draw: draw.__name__)
def test_threads_drawing_disjoint_bands_of_one_destination(draw):
    expected = np.zeros((240, 256), np.uint32)
    for t in range(THREADS):
        draw(t, expected)
    canvas = np.zeros((240, 256), np.uint32)

    def work(t):
        for _ in range(ROUNDS):
            draw(t, canvas)

    run_at_once(work)
    assert np.array_equal(canvas, expected)


def run_while_changing(target, change, work):
    """work(t) as run_at_once runs it, in all threads but one, while that one calls
    change(target) until they have ended (at least once): BufferError (a call holds target's
    export) only makes it try again."""
    done = threading.Event()

    def body():
        while True:
            try:
                change(target)
            except BufferError:
                pass
            if done.is_set():
                return

    changer = threading.Thread(target=body)
    changer.start()
    try:
        return run_at_once(work, threads=THREADS - 1)
    finally:
        done.set()
        changer.join()


def refill(data):
    # Emptied and filled again in one call, moving the bytes, so that no other thread ever
    # sees other contents; BufferError while a call holds the bytearray's export.
    data.__init__(bytes(data))


@pytest.mark.parametrize("parameter", ["rom", "colors"])
def test_bytearray_resized_by_another_thread_while_calls_read_it(parameter):
    inputs = Inputs(4)
    data = bytearray(inputs.rom if parameter == "rom" else inputs.colors)
    rom = data if parameter == "rom" else inputs.rom
    colors = data if parameter == "colors" else inputs.colors
    calls = [(name, call) for name, call in every_function(inputs, rom, colors) if name != "get_color"]
    expected = {name: call() for name, call in calls}
    wrong = run_while_changing(data, refill, lambda t: wrong_results(calls, expected, t))
    assert wrong == [[]] * (THREADS - 1)
    refill(data)  # no export is left behind


def test_bytearray_records_resized_by_another_thread_while_calls_read_them():
    inputs = Inputs(6)
    records = bytearray()
    for row, column, number, color_set, flips in inputs.sprites.tolist():
        records += bytes([(row - 1) & 0xFF, number, color_set | (0x40 if flips & 1 else 0) | (0x80 if flips & 2 else 0),
                          column & 0xFF])
    calls = [(f"draw_sprites {options}", lambda options=options: drawn_records(inputs, records, **options))
             for options in ({}, {"height": 16}, {"first_on_top": True})]
    expected = {name: call() for name, call in calls}
    wrong = run_while_changing(records, refill, lambda t: wrong_results(calls, expected, t))
    assert wrong == [[]] * (THREADS - 1)
    refill(records)  # no export is left behind


def drawn_records(inputs, records, **options):
    out = np.zeros((240, 256), np.uint32)
    layers.draw_sprites(inputs.rom * 2, records, inputs.colors, out, **options)  # tall sprites reach tile 511
    return out


def test_list_coordinate_changed_by_another_thread_while_calls_read_it():
    tile = np.arange(1, 65, dtype=np.uint32).reshape(8, 8)
    coordinate = [300, 400]  # not the interpreter's cached small ints: each item a new object
    expected = np.zeros((320, 420), np.uint32)
    tilepx.blit(tile, expected, coordinate)
    layers.draw_map(bytes(16), np.zeros((1, 1), np.uint8), bytes(3), expected, at=coordinate)

    def replace(items):
        # The items a call reads may be freed as soon as they are replaced.
        items[0] = int("300")
        items[1] = int("400")
        items[:] = [int("300"), int("400")]

    def work(t):
        good = True
        for _ in range(ROUNDS * 20):
            out = np.zeros((320, 420), np.uint32)
            tilepx.blit(tile, out, coordinate)
            layers.draw_map(bytes(16), np.zeros((1, 1), np.uint8), bytes(3), out, at=coordinate)
            good &= np.array_equal(out, expected)
        return good

    assert run_while_changing(coordinate, replace, work) == [True] * (THREADS - 1)


RELEASED = "operation forbidden on released memoryview object"


def test_memoryview_released_by_another_thread_while_decodes_read_it():
    inputs = Inputs(5)
    view = memoryview(bytearray(inputs.rom))
    expected = tiles.decode(inputs.rom)

    def work(t):
        # Each decode gives the tiles, or once the view is released, refuses it.
        good = True
        for _ in range(ROUNDS):
            try:
                good &= same(tiles.decode(view), expected)
            except ValueError as error:
                return good and str(error) == RELEASED
        return good

    assert run_while_changing(view, memoryview.release, work) == [True] * (THREADS - 1)
    view.release()  # no export is left behind


# ---- the byte inputs' exports, held for the call and no longer


class UnexportableBytes(bytearray):
    """A bytearray whose Python export fails: a call reads it through bytearray's own."""

    def __buffer__(self, flags):
        raise AssertionError("__buffer__ ran")

    def __release_buffer__(self, view):
        raise AssertionError("__release_buffer__ ran")


BANK = Inputs(6)
FOUR_SETS = BANK.colors[:12]


def byte_calls(rom, colors):
    """(name, call, error or None) of calls that read a rom and four colour sets, whether they
    succeed or fail once their byte inputs are held; each call returns what it made."""

    def drawn(draw, shape=(240, 256)):
        def call():
            out = np.zeros(shape, np.uint32)
            draw(out)
            return out

        return call

    return [
        ("render_tile", drawn(lambda out: tilepx.render_tile(rom, 0x120, colors, out)), None),
        ("render_tile past rom", drawn(lambda out: tilepx.render_tile(rom, 4090, colors, out)), IndexError),
        ("draw_map", drawn(lambda out: layers.draw_map(rom, BANK.tiles, colors, out, sets=BANK.sets % 4)), None),
        ("draw_map past rom", drawn(lambda out: layers.draw_map(rom, BANK.tiles, colors, out, base=4090)),
         IndexError),
        ("draw_sprites", drawn(lambda out: layers.draw_sprites(rom, BANK.sprites % [1000, 1000, 256, 4, 4], colors,
                                                                out)), None),
        ("draw_sprites bad set", drawn(lambda out: layers.draw_sprites(rom, np.array([[0, 0, 0, 9, 0]]), colors, out)),
         IndexError),
        ("decode", lambda: tiles.decode(rom), None),
        ("decode past rom", lambda: tiles.decode(rom, count=300), IndexError),
        ("split", lambda: tiles.split(BANK.picture, colors=colors), None),
        ("split past max_tiles", lambda: tiles.split(BANK.picture, colors=colors, max_tiles=1), ValueError),
    ]


BYTE_CALL_IDS = [name for name, _, _ in byte_calls(b"", b"")]


@pytest.mark.parametrize("index", range(len(BYTE_CALL_IDS)), ids=BYTE_CALL_IDS)
def test_bytearray_inputs_can_be_resized_after_every_call(index):
    rom, colors = bytearray(BANK.rom), bytearray(FOUR_SETS)
    _, call, error = byte_calls(rom, colors)[index]
    if error is None:
        call()
    else:
        with pytest.raises(error):
            call()
    refill(rom)
    refill(colors)


@pytest.mark.parametrize("error", [None, IndexError], ids=["decoded", "past rom"])
def test_memoryview_can_be_released_after_every_decode(error):
    view = memoryview(bytearray(BANK.rom))
    if error is None:
        tiles.decode(view)
    else:
        with pytest.raises(error):
            tiles.decode(view, count=300)
    view.release()


@pytest.mark.parametrize("index", range(len(BYTE_CALL_IDS)), ids=BYTE_CALL_IDS)
def test_bytearray_subclass_is_read_without_its_python_export(index):
    _, call, error = byte_calls(UnexportableBytes(BANK.rom), UnexportableBytes(FOUR_SETS))[index]
    _, plain, _ = byte_calls(BANK.rom, FOUR_SETS)[index]
    if error is None:
        assert same(call(), plain())
    else:
        with pytest.raises(error) as raised:
            plain()
        with pytest.raises(error, match=re.escape(str(raised.value))):
            call()


# ---- the module definitions and what imports what

PY_MOD_CREATE, PY_MOD_EXEC, PY_MOD_GIL, PY_MOD_GIL_NOT_USED = 1, 2, 4, 1


class Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]


def definition_slots(module):
    """(slot, value) of the module's definition as its PyInit function returns it, the values
    of create and exec left out."""
    name = module.__name__.rsplit(".", 1)[1]
    init = getattr(ctypes.PyDLL(module.__file__), f"PyInit_{name}")
    init.restype = ctypes.c_void_p
    definition = init()
    # PyModuleDef: the object header, m_init, m_index, m_copy, m_name, m_doc, m_size,
    # m_methods, then m_slots.
    slots_field = definition + object.__basicsize__ + 7 * ctypes.sizeof(ctypes.c_void_p)
    slot = ctypes.cast(ctypes.c_void_p.from_address(slots_field).value, ctypes.POINTER(Slot))
    found = []
    for k in range(8):
        if slot[k].slot == 0:
            return found
        found.append((slot[k].slot, slot[k].value if slot[k].slot == PY_MOD_GIL else None))
    raise AssertionError(f"no end to the slots of {name}: {found}")


@pytest.mark.parametrize(
    "module, slots",
    [
        (tilepx, [(PY_MOD_CREATE, None), (PY_MOD_EXEC, None)]),
        (layers, [(PY_MOD_CREATE, None), (PY_MOD_EXEC, None), (PY_MOD_GIL, PY_MOD_GIL_NOT_USED)]),
        (tiles, [(PY_MOD_CREATE, None), (PY_MOD_EXEC, None), (PY_MOD_GIL, PY_MOD_GIL_NOT_USED)]),
    ],
    ids=["tilepx", "layers", "tiles"],
)
def test_definition_says_whether_calls_run_without_the_lock(module, slots):
    assert definition_slots(module) == slots


NO_TILEPX = """
    import sys
    import numpy as np
    import pixmural
    from pixmural import layers, tiles

    rom = bytes(range(256)) * 2
    out = np.zeros((16, 16), np.uint32)
    layers.draw_map(rom, np.ones((2, 2), np.uint8), bytes(3), out)
    layers.draw_sprites(rom, np.zeros((1, 5), np.int8), bytes(3), out)
    split = tiles.split(out)
    tiles.encode(tiles.decode(rom))
    print("pixmural.tilepx" in sys.modules, getattr(sys, "_is_gil_enabled", lambda: True)())
"""


def test_layers_tiles_and_the_package_never_import_tilepx():
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(NO_TILEPX)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[0] == "False"
    if FREE_THREADED:
        assert result.stdout.split()[1] == "False"


@pytest.mark.skipif(not FREE_THREADED, reason="only a free-threaded interpreter has a lock to turn on")
def test_importing_tilepx_turns_the_lock_on_in_a_free_threaded_interpreter():
    code = "import sys; import pixmural.tilepx; print(sys._is_gil_enabled())"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True"]
    assert "pixmural.tilepx" in result.stderr


SPLIT_DURING_START_UP = """
    import collections
    import sys
    import types

    import numpy as np

    # The tiles module's start-up imports collections, which runs Python code: another thread
    # may be scheduled then and call what the module has bound so far.
    seen = []

    def namedtuple(*args, **kwargs):
        module = sys.modules["pixmural.tiles"]
        seen.append(sorted(name for name in ("decode", "encode", "split") if hasattr(module, name)))
        if hasattr(module, "split"):
            module.split(np.zeros((8, 8), np.uint32))
        return collections.namedtuple(*args, **kwargs)

    hooked = types.ModuleType("collections")
    vars(hooked).update(vars(collections), namedtuple=namedtuple)
    sys.modules["collections"] = hooked
    import pixmural.tiles
    sys.modules["collections"] = collections
    print(seen)
"""


def test_tiles_binds_split_only_once_its_result_type_exists():
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(SPLIT_DURING_START_UP)], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[0] == "[[]]"

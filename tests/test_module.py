"""Start-up of the extension modules: one module object per process, one interpreter, the
function objects each binds, what help() and inspect see of them, and the symbols each
extension exports."""

import importlib
import inspect
import shutil
import subprocess
import sys
import textwrap

import pytest

import pixmural.layers as layers
import pixmural.tiles as tiles
import pixmural.tilepx as tilepx

MODULES = {
    tilepx: ("get_color", "blit", "render_tile"),
    layers: ("draw_map", "draw_sprites"),
    tiles: ("decode", "encode", "split"),
}
# Names a module binds after its functions.
OTHER_NAMES = {tiles: ("Split", "SplitError")}
MODULE_IDS = [module.__name__.rsplit(".", 1)[1] for module in MODULES]
FUNCTIONS = [(module, name) for module, names in MODULES.items() for name in names]
FUNCTION_IDS = [name for _, name in FUNCTIONS]
# tilepx's functions carry a signature and no docstring; layers' and tiles' functions both.
SIGNATURES = {
    "get_color": "(index)",
    "blit": "(source, destination, coordinate)",
    "render_tile": "(rom, address, colors, destination)",
    "draw_map": "(rom, tiles, colors, destination, *, sets=None, flips=None, at=(0, 0), base=0, wrap=False, "
                "background=None, palette=None, coverage=None)",
    "draw_sprites": "(rom, sprites, colors, destination, *, base=0, at=(0, 0), height=8, first_on_top=False, "
                    "palette=None, coverage=None)",
    "decode": "(rom, *, base=0, count=None)",
    "encode": "(indices)",
    "split": "(picture, *, colors=None, background=None, mirror=False, area=1, sheet=False, max_tiles=None, "
    "max_sets=None, palette=None)",
}
DOCSTRING_STARTS = {layers: "Draw the ", tiles: "The "}
INTERPRETER_CHANGE = (
    "Interpreter change detected - this module can only be loaded into one interpreter per process."
)
REINITIALISATION = "Module '{}' has already been imported. Re-initialisation is not supported."


def run_python(code, stderr=False):
    """Runs `code` in a fresh interpreter; returns its stdout (and stderr), failing on a
    non-zero exit."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    return (result.stdout, result.stderr) if stderr else result.stdout


@pytest.mark.parametrize("module, name", FUNCTIONS, ids=FUNCTION_IDS)
def test_functions_are_bound_with_their_names_and_signatures(module, name):
    function = getattr(module, name)
    assert (function.__name__, function.__qualname__, function.__module__) == (name, name, module.__name__)
    assert str(inspect.signature(function)) == SIGNATURES[name]
    if module is tilepx:
        assert function.__doc__ is None
        assert function.__text_signature__ == "($module, /, " + SIGNATURES[name][1:]
    else:
        assert function.__doc__.startswith(DOCSTRING_STARTS[module])


@pytest.mark.parametrize("module", MODULES, ids=MODULE_IDS)
def test_namespace_holds_the_functions_in_order(module):
    names = [name for name in vars(module) if not name.startswith("__")]
    assert names == list(MODULES[module]) + list(OTHER_NAMES.get(module, ()))


@pytest.mark.parametrize("module", MODULES, ids=MODULE_IDS)
def test_extension_module_spec_gives_file_and_no_path(module):
    assert module.__file__ == module.__spec__.origin
    assert module.__package__ == "pixmural"
    assert not hasattr(module, "__path__")


@pytest.mark.parametrize("module", MODULES, ids=MODULE_IDS)
def test_reimport_after_sys_modules_deletion_yields_the_same_object(module):
    functions = [getattr(module, name) for name in MODULES[module]]
    del sys.modules[module.__name__]
    try:
        again = importlib.import_module(module.__name__)
    finally:
        sys.modules[module.__name__] = module
    assert again is module
    assert [getattr(again, name) for name in MODULES[module]] == functions


@pytest.mark.parametrize("module", MODULES, ids=MODULE_IDS)
def test_reload_keeps_the_module_and_its_functions(module):
    functions = [getattr(module, name) for name in MODULES[module]]
    assert importlib.reload(module) is module
    assert [getattr(module, name) for name in MODULES[module]] == functions
    assert tilepx.get_color(0) == 0xFF545454


@pytest.mark.parametrize("name", MODULE_IDS)
def test_second_interpreter_is_refused_and_the_first_keeps_working(name):
    output = run_python(
        f"""
        import _interpreters
        import pixmural.{name}
        import pixmural.tilepx as tilepx
        for kind in ("legacy", "isolated"):
            interpreter = _interpreters.create(_interpreters.new_config(kind))
            failure = _interpreters.exec(interpreter, "import pixmural.{name}")
            _interpreters.destroy(interpreter)
            print(failure.type.__name__, failure.msg, sep=": ")
        print(tilepx.get_color(1))
        """
    )
    legacy, isolated, color = output.splitlines()
    # A shared-GIL interpreter reaches the module's own check; an isolated one is refused by
    # CPython first, because the module declares no per-interpreter GIL support.
    assert legacy == f"ImportError: {INTERPRETER_CHANGE}"
    assert isolated == f"ImportError: module pixmural.{name} does not support loading in subinterpreters"
    assert int(color) == 0xFF001E74


@pytest.mark.parametrize("name", MODULE_IDS)
def test_exec_on_a_second_module_object_is_refused(name):
    output = run_python(
        f"""
        import _imp, importlib.util, types
        origin = importlib.util.find_spec("pixmural.{name}").origin
        spec = types.SimpleNamespace(name="pixmural.{name}", origin=origin)
        first, second = _imp.create_dynamic(spec), _imp.create_dynamic(spec)
        _imp.exec_dynamic(first)
        try:
            _imp.exec_dynamic(second)
        except RuntimeError as error:
            print(error)
        print(_imp.create_dynamic(spec) is first)
        """
    )
    assert output.splitlines() == [REINITIALISATION.format(name), "True"]


def test_spec_without_optional_attributes_still_gives_a_module():
    output = run_python(
        """
        import _imp, importlib.util, types
        origin = importlib.util.find_spec("pixmural.tilepx").origin
        module = _imp.create_dynamic(types.SimpleNamespace(name="pixmural.tilepx", origin=origin))
        _imp.exec_dynamic(module)
        print(module.__loader__, module.__package__, hasattr(module, "__path__"),
              module.__file__ == origin, hex(module.get_color(0x20)))
        """
    )
    assert output.split() == ["None", "None", "False", "True", "0xffeceeec"]


def test_numpy_import_failure_is_an_import_error_and_a_later_import_succeeds():
    output, errors = run_python(
        """
        import sys
        blocked = ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath")
        saved = {name: sys.modules.get(name) for name in blocked}
        sys.modules.update(dict.fromkeys(blocked, None))
        try:
            import pixmural.tilepx
        except ImportError as error:
            print(type(error).__name__, error, sep=": ")
            print(type(error.__cause__).__name__, error.__cause__, sep=": ")
        for name, module in saved.items():
            if module is None:
                del sys.modules[name]
            else:
                sys.modules[name] = module
        import pixmural.tilepx
        print(hex(pixmural.tilepx.get_color(0)))
        """,
        stderr=True,
    )
    assert output.splitlines() == [
        "ImportError: numpy._core.multiarray failed to import",
        "ModuleNotFoundError: import of numpy.core._multiarray_umath halted; None in sys.modules",
        "0xff545454",
    ]
    assert errors == ""


def test_start_up_that_runs_out_of_memory_anywhere_can_be_retried():
    # A forked child per allocation of the module's create and exec steps: that one allocation
    # fails, then the child runs both steps again and calls every function by keyword. Exit
    # status 3: the first start-up failed and the retry works; 2: the first start-up succeeded
    # (the allocation came after it); anything else is a fault.
    output = run_python(
        """
        import _imp, importlib.util, os, types, numpy as np, _testcapi
        origin = importlib.util.find_spec("pixmural.tilepx").origin
        spec = types.SimpleNamespace(name="pixmural.tilepx", origin=origin)

        def start_up():
            module = _imp.create_dynamic(spec)
            _imp.exec_dynamic(module)
            return module

        faults, successes, start = [], 0, 0
        while successes < 20:
            start += 1
            pid = os.fork()
            if pid == 0:
                _testcapi.set_nomemory(start, start + 1)
                try:
                    start_up()
                    status = 2
                except Exception:
                    status = 3
                finally:
                    _testcapi.remove_mem_hooks()
                try:
                    tilepx = start_up()
                    p = np.zeros((8, 8), np.uint32)
                    tilepx.blit(p, destination=p, coordinate=(0, 0))
                    tilepx.render_tile(bytes(16), colors=bytes(3), address=0, destination=p)
                    assert tilepx.get_color(index=1) == 0xFF001E74
                except BaseException:
                    status = 1
                os._exit(status)
            status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
            successes = successes + 1 if status == 2 else 0
            if status not in (2, 3):
                faults.append((start, status))
        print(faults, start > 50)
        """
    )
    assert output.split() == ["[]", "True"]


def test_a_replaced_numpy_ndarray_is_only_a_name_for_the_type_check():
    output = run_python(
        """
        import numpy
        numpy.ndarray = bytearray
        from pixmural import tilepx
        try:
            tilepx.render_tile(bytes(16), 0, bytes(3), bytearray(1))
        except ValueError as error:
            print(error)
        """
    )
    assert output.splitlines() == ["Buffer has wrong number of dimensions (expected 2, got 1)"]


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
@pytest.mark.parametrize("module", MODULES, ids=MODULE_IDS)
def test_only_the_init_function_is_exported(module):
    result = subprocess.run(
        ["nm", "-D", "--defined-only", module.__file__], capture_output=True, text=True, check=True
    )
    symbols = [line.split()[-1] for line in result.stdout.splitlines() if line.strip()]
    assert symbols == [f"PyInit_{module.__name__.rsplit('.', 1)[1]}"]

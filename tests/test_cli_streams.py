"""python -m pixmural at the edges of its process: closed or full standard streams, readers
that go away, signals and interrupts, and files that must be written whole or not at all."""

import os
import signal
import subprocess
import sys

import numpy as np
import pytest

PIXMURAL = [sys.executable, "-m", "pixmural"]


@pytest.fixture
def noisy_rom(tmp_path):
    """1 MiB of random tiles: a sheet of them is a PNG of about 1 MB, more than a pipe holds."""
    path = tmp_path / "noise.chr"
    path.write_bytes(np.random.default_rng(3).integers(0, 256, 1 << 20, dtype=np.uint8).tobytes())
    return path


@pytest.mark.parametrize(
    "redirection, arguments, message",
    [
        ("<&-", ["sheet", "-", "-o", "{out}"], "cannot read standard input: it is closed"),
        ("<&-", ["map", "--demo", "-o", "{out}"], None),  # standard input is not needed
        (">&-", ["sheet", "--demo", "-o", "-"], "cannot write standard output: it is closed"),
        (">&-", ["sheet", "--demo", "-o", "{out}"], None),
    ],
)
def test_closed_standard_streams(tmp_path, redirection, arguments, message):
    out = tmp_path / "out.png"
    command = [*PIXMURAL, *(argument.format(out=out) for argument in arguments)]
    result = subprocess.run(["sh", "-c", f'exec "$@" {redirection}', "sh", *command],
                            stderr=subprocess.PIPE, text=True, timeout=120)
    if message is None:
        assert (result.returncode, result.stderr) == (0, "")
        assert out.stat().st_size > 0
    else:
        assert result.returncode == 1
        assert result.stderr == f"pixmural: error: {message}\n"
        assert not out.exists()


@pytest.mark.parametrize("read_first", [0, 10])
def test_a_reader_that_goes_away_ends_the_command_quietly_and_not_with_success(noisy_rom, read_first):
    """`pixmural ... -o - | true` and `| head -c 10`: no traceback, no message, the status a
    tool killed by SIGPIPE has, never 0 after a partial picture."""
    child = subprocess.Popen([*PIXMURAL, "sheet", str(noisy_rom), "-o", "-", "--scale", "1"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert len(child.stdout.read(read_first)) == read_first
    child.stdout.close()
    stderr = child.stderr.read()
    assert child.wait(timeout=120) == 128 + signal.SIGPIPE
    assert stderr == b""


def test_a_full_device_on_standard_output_is_an_error():
    with open("/dev/full", "wb") as full:
        result = subprocess.run([*PIXMURAL, "sheet", "--demo", "-o", "-"], stdout=full, stderr=subprocess.PIPE,
                                text=True, timeout=120)
    assert result.returncode == 1
    assert result.stderr == "pixmural: error: cannot write standard output: No space left on device\n"


INTERRUPT_WHILE_IMPORTING = """
import builtins, os, signal, sys
real_import = builtins.__import__

def interrupting_import(name, *args, **kwargs):
    if name.split(".")[0] == "numpy":
        builtins.__import__ = real_import
        os.kill(os.getpid(), signal.SIGINT)  # Ctrl-C as NumPy starts loading
    return real_import(name, *args, **kwargs)

builtins.__import__ = interrupting_import
from pixmural.cli import main  # as the console script does
sys.exit(main(["palette", "-o", sys.argv[1]]))
"""


def test_ctrl_c_while_modules_import_is_one_line_and_status_130(tmp_path):
    out = tmp_path / "out.png"
    result = subprocess.run([sys.executable, "-c", INTERRUPT_WHILE_IMPORTING, str(out)], capture_output=True,
                            text=True, timeout=120)
    assert (result.returncode, result.stderr) == (130, "pixmural: interrupted\n")
    assert not out.exists()

"""python -m pixmural at the edges of its process: closed or full standard streams, readers
that go away, signals and interrupts, and files that must be written whole or not at all."""

import io
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import pytest

from pixmural import cli, interrupts, outputs, pictures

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


@pytest.mark.parametrize("arguments", [["sheet", "--demo", "-o", "-"], ["--version"], ["map", "--help"]])
def test_a_full_device_on_standard_output_is_an_error(arguments):
    with open("/dev/full", "wb") as full:
        result = subprocess.run([*PIXMURAL, *arguments], stdout=full, stderr=subprocess.PIPE, text=True, timeout=120)
    assert result.returncode == 1
    assert result.stderr == "pixmural: error: cannot write standard output: No space left on device\n"


def test_short_writes_to_standard_output_are_continued_and_a_write_of_nothing_is_an_error(monkeypatch):
    read_end, write_end = os.pipe()
    real_write = os.write
    try:
        monkeypatch.setattr(os, "write", lambda fd, data: real_write(fd, bytes(data[:3])))
        outputs.write_all(write_end, b"0123456789")
        assert os.read(read_end, 100) == b"0123456789"
        monkeypatch.setattr(os, "write", lambda fd, data: 0)
        with pytest.raises(OSError, match=re.escape("the output took no bytes")):
            outputs.write_all(write_end, b"0123456789")
    finally:
        os.close(read_end)
        os.close(write_end)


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


OLD_PICTURE = b"the picture that was there before"


def files_in(directory):
    return sorted(os.listdir(directory))


@pytest.mark.parametrize(
    "signal_number, status, message",
    [(signal.SIGINT, 130, "pixmural: interrupted"), (signal.SIGTERM, 143, "pixmural: terminated by SIGTERM"),
     (signal.SIGHUP, 129, "pixmural: terminated by SIGHUP")],
)
def test_a_signal_while_the_file_is_written_leaves_no_part_of_it(noisy_rom, tmp_path, signal_number, status, message):
    out = tmp_path / "out.png"
    out.write_bytes(OLD_PICTURE)
    child = subprocess.Popen([*PIXMURAL, "sheet", str(noisy_rom), "-o", str(out), "--scale", "2"],
                             stderr=subprocess.PIPE, text=True)
    while not any(name.endswith(".part") for name in os.listdir(tmp_path)):  # the picture is being written
        assert child.poll() is None, child.stderr.read()
    child.send_signal(signal_number)
    child.wait(timeout=120)
    assert (child.returncode, child.stderr.read()) == (status, message + "\n")
    assert files_in(tmp_path) == ["noise.chr", "out.png"]
    assert out.read_bytes() == OLD_PICTURE


def limit_file_size():
    import resource

    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))


def test_a_write_that_fails_midway_keeps_the_file_that_was_there(noisy_rom, tmp_path):
    """Writes past the file size limit fail (EFBIG) after the first 100 kB of the picture."""
    out = tmp_path / "out.png"
    out.write_bytes(OLD_PICTURE)
    result = subprocess.run([*PIXMURAL, "sheet", str(noisy_rom), "-o", str(out)], preexec_fn=limit_file_size,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 1
    assert result.stderr == f"pixmural: error: cannot write {out}: File too large\n"
    assert files_in(tmp_path) == ["noise.chr", "out.png"]
    assert out.read_bytes() == OLD_PICTURE


FULL_DISK = """
directory=$1; shift
mount -t tmpfs -o size=256k tmpfs "$directory" || exit 77
printf '%s' "$OLD_PICTURE" > "$directory/out.png"
"$@" -o "$directory/out.png"
echo "status $?"
ls -A "$directory"
cat "$directory/out.png"
"""


def test_a_full_disk_keeps_the_file_that_was_there(noisy_rom, tmp_path):
    """A 256 KiB tmpfs, mounted in a mount namespace of its own, holds less than the picture."""
    unshare = ["unshare", "--mount", "--propagation", "private"]
    with open("/proc/self/mountinfo") as mounts:
        if "shared:" not in mounts.read():
            # Nothing here propagates (a chroot in a private namespace, where / need not be a
            # mount point, so it cannot be made private again).
            unshare[-1] = "unchanged"
    if subprocess.run([*unshare, "true"], capture_output=True).returncode != 0:
        pytest.skip("needs a mount namespace of its own (unshare --mount) to mount a small tmpfs")
    disk = tmp_path / "disk"
    disk.mkdir()
    result = subprocess.run([*unshare, "sh", "-c", FULL_DISK, "sh", str(disk), *PIXMURAL, "sheet",
                             str(noisy_rom)], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "OLD_PICTURE": OLD_PICTURE.decode()})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["status 1", "out.png", OLD_PICTURE.decode()]
    assert result.stderr == f"pixmural: error: cannot write {disk}/out.png: No space left on device\n"


@pytest.mark.parametrize("existing, mode", [("none", 0o600), ("mode 640", 0o640), ("symbolic link", 0o604)])
def test_a_written_file_has_the_mode_and_place_a_plain_write_gives_it(tmp_path, existing, mode):
    """A new file's mode comes from the umask (077 here), an existing file keeps its mode, and a
    symbolic link stays one, its target replaced."""
    out = tmp_path / "out.png"
    target = out if existing != "symbolic link" else tmp_path / "real.png"
    if existing != "none":
        target.write_bytes(OLD_PICTURE)
        target.chmod(mode)
    if target != out:
        out.symlink_to(target.name)
    result = subprocess.run([*PIXMURAL, "palette", "-o", str(out)], capture_output=True, text=True, timeout=120,
                            preexec_fn=lambda: os.umask(0o077))
    assert (result.returncode, result.stderr) == (0, "")
    assert out.is_symlink() == (existing == "symbolic link")
    assert target.read_bytes().startswith(b"\x89PNG")
    assert target.stat().st_mode & 0o777 == mode
    assert files_in(tmp_path) == sorted({"out.png", target.name})


@pytest.mark.parametrize("second_thread", [False, True])
def test_a_signal_as_the_temporary_file_is_created_leaves_nothing(tmp_path, monkeypatch, second_thread):
    """SIGTERM sent from inside the open that makes the temporary file, just after it made it:
    the cleanup still runs. With a second thread, the signal may reach that thread and its
    handler still runs in this one at the next bytecode, so blocking it here is not enough."""
    real_open = os.open

    def open_then_signal(path, *args, **kwargs):
        fd = real_open(path, *args, **kwargs)
        if str(path).endswith(".part"):
            os.kill(os.getpid(), signal.SIGTERM)
            time.sleep(0.05)  # time for the other thread to take it
        return fd

    stop = threading.Event()
    other = threading.Thread(target=stop.wait)
    if second_thread:
        other.start()
    monkeypatch.setattr(os, "open", open_then_signal)
    out = tmp_path / "out.png"
    out.write_bytes(OLD_PICTURE)
    try:
        with interrupts.signals_raise(), pytest.raises(interrupts.Terminated):
            pictures.write(np.zeros((8, 8), np.uint32), str(out))
    finally:
        stop.set()
        if second_thread:
            other.join()
    assert files_in(tmp_path) == ["out.png"]
    assert out.read_bytes() == OLD_PICTURE


class SignalledWhenCollected:
    """An object whose __del__ is where the signal's handler runs: the interpreter ignores an
    exception raised there ("Exception ignored while ..."), as in any weakref callback."""

    def __init__(self, signal_number):
        self.signal_number = signal_number

    def __del__(self):
        os.kill(os.getpid(), self.signal_number)  # its handler runs as kill returns


@pytest.mark.parametrize("signal_number, status, message",
                         [(signal.SIGINT, 130, "pixmural: interrupted"),
                          (signal.SIGTERM, 143, "pixmural: terminated by SIGTERM")])
def test_a_signal_whose_exception_the_interpreter_swallows_still_ends_the_command(
        noisy_rom, tmp_path, monkeypatch, signal_number, status, message):
    real_fsync = os.fsync

    def collect_then_sync(fd):  # each temporary is synced once it is written, before any rename
        SignalledWhenCollected(signal_number)  # made and collected at once
        return real_fsync(fd)

    monkeypatch.setattr(os, "fsync", collect_then_sync)
    swallowed = []
    monkeypatch.setattr(sys, "unraisablehook", swallowed.append)  # what the interpreter ignored
    out = tmp_path / "out.png"
    out.write_bytes(OLD_PICTURE)
    saved = sys.stderr
    sys.stderr = captured = io.StringIO()
    try:
        done = cli.main(["sheet", str(noisy_rom), "-o", str(out)])
    finally:
        sys.stderr = saved
    assert (done, captured.getvalue()) == (status, message + "\n")
    assert [type(ignored.exc_value) for ignored in swallowed] == [KeyboardInterrupt if status == 130 else
                                                                 interrupts.Terminated]
    assert files_in(tmp_path) == ["noise.chr", "out.png"]
    assert out.read_bytes() == OLD_PICTURE


def test_a_signal_the_command_was_started_ignoring_stays_ignored(tmp_path):
    """Under nohup (SIGHUP ignored) a hangup does not end the command."""
    out = tmp_path / "out.png"
    code = ("import os, signal, sys; from pixmural import cli, interrupts, outputs, pictures; import numpy as np; "
            "pictures.write = lambda pixels, path: os.kill(os.getpid(), signal.SIGHUP); "
            f"sys.exit(cli.main(['palette', '-o', {str(out)!r}]))")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                            preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    assert (result.returncode, result.stderr) == (0, "")

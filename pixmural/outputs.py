"""Output files, written whole or not at all, and standard output written with checked writes.

Each file goes to a temporary file beside its target (same file system, so the rename is
atomic), written and synced to disk before any target is touched; only then are the
temporaries renamed over their targets, one after another, with the signals that end the
program held back until the last rename is done. A failure or signal before the first rename
leaves every target as it was and removes every temporary. A rename that fails midway (some
file systems refuse one, say for an immutable target) is reported with the targets already
replaced.

A target that exists and is not a regular file (a device, a pipe) cannot be replaced: it is
written in place, before the renames. Standard output is written with checked writes: a
short or failed write is an error, a closed pipe ends the writing quietly (BrokenPipeError).
"""

import contextlib
import errno
import os
import secrets
import signal
import stat
import sys
import threading
from collections.abc import Callable, Iterator, Sequence
from types import FrameType
from typing import Any, BinaryIO

from pixmural import interrupts

STANDARD_OUTPUT = "-"
# Linux's NAME_MAX: a file name is at most this many bytes, whatever its characters.
NAME_MAX = 255
PART_SUFFIX = ".part"
HELD_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class OutputError(Exception):
    """An output that cannot be written; the message is one line."""


def output_name(path: str) -> str:
    """`path` as messages name it: "-" is standard output."""
    return "standard output" if path == STANDARD_OUTPUT else path


def write_all(fd: int, data: bytes | memoryview) -> None:
    """Writes every byte of `data` to the file descriptor `fd`, however many writes it takes;
    OSError if one fails or writes nothing."""
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        if written <= 0:
            raise OSError(errno.EIO, "the output took no bytes")
        view = view[written:]


def standard_output_fd() -> int:
    """The file descriptor of standard output; OutputError if it is closed."""
    if sys.stdout is None:
        raise OutputError("cannot write standard output: it is closed")
    try:
        sys.stdout.flush()
        fd = sys.stdout.fileno()
        os.fstat(fd)
    except (OSError, ValueError):
        raise OutputError("cannot write standard output: it is closed") from None
    return fd


@contextlib.contextmanager
def signals_held() -> Iterator[None]:
    """Inside the block, a signal whose handler is Python code is recorded instead of handled,
    then handled as the block ends. Python runs handlers in the main thread only, at any
    bytecode, whichever thread the signal reached: so this covers a process of several threads,
    where blocking the signal in one thread does not. Elsewhere than the main thread no handler
    can interrupt the code, and nothing is changed."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    arrived: list[int] = []

    def record(number: int, frame: FrameType | None) -> None:
        arrived.append(number)

    previous: dict[int, Any] = {}
    try:
        for held in HELD_SIGNALS:
            if callable(signal.getsignal(held)):
                previous[held] = signal.signal(held, record)
        yield
    finally:
        for restored, handler in previous.items():
            signal.signal(restored, handler)
        for number in dict.fromkeys(arrived):
            signal.raise_signal(number)  # the handler put back handles it now


def temporary_name(name: str) -> str:
    """A fresh hidden name for the temporary of the file `name`, cut by its encoded bytes (not
    its characters) so that it stays within NAME_MAX bytes."""
    tag = f".{secrets.token_hex(4)}{PART_SUFFIX}"
    raw = os.fsencode(name)[: NAME_MAX - 1 - len(tag)]
    # A cut inside a character leaves up to 3 bytes of it: those are dropped where they are.
    for end in range(len(raw), max(len(raw) - 4, -1), -1):
        try:
            raw[:end].decode()
        except UnicodeDecodeError:
            continue
        raw = raw[:end]
        break
    return f".{os.fsdecode(raw)}{tag}"


def _new_file_mode() -> int:
    """The permission bits open() gives a new file: 0o666 less the umask."""
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


class Staged:
    """One output being written: `file` to write to, `commit` to put it in place."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.target = os.path.realpath(path)
        self.temporary: str | None = None
        self.file: BinaryIO
        try:
            existing = os.stat(self.target)
        except FileNotFoundError:
            mode = _new_file_mode()
        else:
            if not stat.S_ISREG(existing.st_mode):
                self.file = open(self.target, "wb")  # noqa: SIM115 - closed by finish or discard
                return
            mode = stat.S_IMODE(existing.st_mode)
        directory, name = os.path.split(self.target)
        while True:
            candidate = os.path.join(directory, temporary_name(name))
            try:
                fd = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
            except FileExistsError:
                continue
            break
        self.temporary = candidate
        try:
            os.fchmod(fd, mode)
            self.file = os.fdopen(fd, "wb")
        except BaseException:
            os.close(fd)
            self.discard()
            raise

    def finish(self) -> None:
        """Everything written reaches the disk (or the device); the target is not touched yet."""
        self.file.flush()
        if self.temporary is not None:
            os.fsync(self.file.fileno())
        self.file.close()

    def commit(self) -> None:
        if self.temporary is not None:
            os.replace(self.temporary, self.target)
            self.temporary = None

    def discard(self) -> None:
        if hasattr(self, "file"):
            with contextlib.suppress(OSError):
                self.file.close()
        if self.temporary is not None:
            with contextlib.suppress(OSError):
                os.unlink(self.temporary)
            self.temporary = None


def _failed(path: str, error: OSError, replaced: Sequence[str] = ()) -> OutputError:
    done = f" ({', '.join(replaced)} already replaced)" if replaced else ""
    return OutputError(f"cannot write {output_name(path)}: {error.strerror or error}{done}")


@contextlib.contextmanager
def staged_files(paths: Sequence[str]) -> Iterator[list[Staged]]:
    """Temporaries for every path in `paths`, to be written in the block; when it ends without
    an exception each is synced, then all are renamed over their targets. On any failure or
    exception, the temporaries left are removed. OutputError says which output failed."""
    stages: list[Staged] = []
    try:
        for path in paths:
            # Held back until the temporary is in `stages`: a handler raising between its
            # creation and then would leave it behind with nothing that knows of it.
            with signals_held():
                try:
                    stages.append(Staged(path))
                except OSError as error:
                    raise _failed(path, error) from None
        yield stages
        for stage in stages:
            try:
                stage.finish()
            except OSError as error:
                raise _failed(stage.path, error) from None
        replaced: list[str] = []
        with signals_held():
            interrupts.raise_if_arrived()  # a signal whose exception the interpreter swallowed
            for stage in stages:
                try:
                    stage.commit()
                except OSError as error:
                    raise _failed(stage.path, error, replaced) from None
                replaced.append(stage.path)
    finally:
        for stage in stages:
            stage.discard()


def write_files(files: Sequence[tuple[str, bytes]], before_renames: Callable[[], object] | None = None) -> None:
    """Writes every (path, bytes) whole, or none of them where it can be helped;
    `before_renames`, once every file is written and before any is put in place, may still
    fail and leave every file as it was."""
    with staged_files([path for path, _ in files]) as stages:
        for stage, (path, data) in zip(stages, files, strict=True):
            try:
                stage.file.write(data)
                stage.file.flush()  # a device written in place (/dev/full) fails here, before any rename
            except BrokenPipeError:
                raise
            except OSError as error:
                raise _failed(path, error) from None
        if before_renames is not None:
            before_renames()


def write_file(path: str, write: Callable[[BinaryIO], object]) -> None:
    """`write(file)` writes the file `path` whole, or leaves it as it was."""
    with staged_files([path]) as (stage,):
        try:
            write(stage.file)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise _failed(path, error) from None

"""Picture files: the formats that keep every pixel exactly, written from arrays of ARGB pixels.

A picture of at most 256 distinct pixels (every picture the tool draws) is written with
indexed colours, each palette entry carrying its alpha; larger ones as RGBA.

A file is written whole or not at all: the picture goes to a temporary file beside the target,
which is renamed over the target once every byte is on disk and removed on any failure,
interrupt or signal, so a failed write leaves an existing file as it was. Standard output
is written with checked writes: a short or failed write is an error, a closed pipe ends the
writing quietly (BrokenPipe).
"""

import contextlib
import errno
import io
import os
import signal
import stat
import sys
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import PurePath
from typing import Any, BinaryIO

import numpy as np
import numpy.typing as npt

from pixmural.constants import ENDING_SIGNALS, MAX_INDEXED_COLORS


@dataclass(frozen=True)
class Format:
    """A picture format that Pillow writes losslessly, alpha included."""

    pillow: str  # Pillow's name of the format
    max_side: int  # the most pixels a side the format can hold
    options: dict[str, Any] = field(default_factory=dict)  # Pillow's save options


FORMATS = {
    ".png": Format("PNG", 2**31 - 1),
    ".webp": Format("WEBP", 16383, {"lossless": True, "exact": True}),
    ".tga": Format("TGA", 65535),
}
STANDARD_OUTPUT = "-"
NEEDS_PILLOW = "writing pictures needs Pillow: pip install 'pixmural[cli]' (on Debian: apt install python3-pil)"


class PictureError(Exception):
    """A picture that cannot be written; the message is one line."""


def format_of(path: str) -> Format:
    """The format of `path` by its suffix ("-", standard output, is PNG); PictureError for others."""
    if path == STANDARD_OUTPUT:
        return FORMATS[".png"]
    suffix = PurePath(path).suffix.lower()
    if suffix not in FORMATS:
        choices = ", ".join(FORMATS)
        named = f"the suffix {suffix!r}" if suffix else "no suffix"
        raise PictureError(f"cannot write {path}: {named} is not one of {choices} (the formats that keep every pixel exactly)")
    return FORMATS[suffix]


def describe(path: str) -> str:
    return "standard output" if path == STANDARD_OUTPUT else path


def _channels(values: npt.NDArray[np.uint32]) -> npt.NDArray[np.uint8]:
    """0xAARRGGBB values as rows of R, G, B, A bytes."""
    return np.stack([(values >> 16) & 0xFF, (values >> 8) & 0xFF, values & 0xFF, values >> 24], axis=-1).astype(np.uint8)


def to_image(pixels: npt.NDArray[np.uint32]) -> Any:
    """A Pillow image of `pixels`: mode "P" with an RGBA palette when 256 colours or fewer."""
    try:
        from PIL import Image
    except ImportError:
        raise PictureError(NEEDS_PILLOW) from None
    values, indices = np.unique(pixels, return_inverse=True)
    if len(values) <= MAX_INDEXED_COLORS:
        image = Image.fromarray(indices.reshape(pixels.shape).astype(np.uint8), "P")
        image.putpalette(_channels(values).tobytes(), rawmode="RGBA")
        return image
    return Image.fromarray(_channels(pixels), "RGBA")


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
    """The file descriptor of standard output; PictureError if it is closed."""
    if sys.stdout is None:
        raise PictureError("cannot write standard output: it is closed")
    try:
        sys.stdout.flush()
        fd = sys.stdout.fileno()
        os.fstat(fd)
    except (OSError, ValueError):
        raise PictureError("cannot write standard output: it is closed") from None
    return fd


def _new_file_mode() -> int:
    """The permission bits open() gives a new file: 0o666 less the umask."""
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


@contextlib.contextmanager
def replacing(path: str) -> Iterator[BinaryIO]:
    """A temporary file beside `path` that becomes `path` when the block ends without an
    exception, and is removed otherwise (KeyboardInterrupt and signals turned into exceptions
    included). A target that exists and is not a regular file (a device, a pipe) is written in
    place, as it cannot be replaced."""
    target = os.path.realpath(path)
    try:
        existing = os.stat(target)
    except FileNotFoundError:
        mode = _new_file_mode()
    else:
        if not stat.S_ISREG(existing.st_mode):
            with open(target, "wb") as file:
                yield file
            return
        mode = stat.S_IMODE(existing.st_mode)
    directory, name = os.path.split(target)
    # A signal that arrived between the file's creation and the `try` below would leave it
    # behind: the signals that end the command wait until the cleanup is in place.
    unblocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, *ENDING_SIGNALS})
    try:
        # Beside the target, so the rename stays on one file system; short enough for any name.
        fd, temporary = tempfile.mkstemp(prefix=f".{name[:200]}.", suffix=".part", dir=directory)
        try:
            signal.pthread_sigmask(signal.SIG_SETMASK, unblocked)
            with os.fdopen(fd, "wb") as file:
                os.fchmod(file.fileno(), mode)
                yield file
                file.flush()
                os.fsync(file.fileno())
            os.replace(temporary, target)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, unblocked)


def write(pixels: npt.NDArray[np.uint32], path: str) -> None:
    """Writes `pixels` to `path` ("-": PNG on standard output); PictureError on failure.
    BrokenPipeError when standard output is a pipe whose reader has gone."""
    picture_format = format_of(path)
    fd = standard_output_fd() if path == STANDARD_OUTPUT else -1
    image = to_image(pixels)
    try:
        if path == STANDARD_OUTPUT:
            buffer = io.BytesIO()
            image.save(buffer, format=picture_format.pillow, **picture_format.options)
            write_all(fd, buffer.getbuffer())
            return
        with replacing(path) as file:
            image.save(file, format=picture_format.pillow, **picture_format.options)
    except BrokenPipeError:
        raise
    except OSError as error:
        raise PictureError(f"cannot write {describe(path)}: {error.strerror or error}") from None

"""The signals that end the tool: Ctrl-C (SIGINT) raises KeyboardInterrupt and SIGTERM or
SIGHUP raise Terminated, inside `signals_raise`, so that cleanup code runs. Each one is also
remembered: the interpreter ignores an exception raised inside a weakref callback or a
`__del__` (it prints "Exception ignored ..." and goes on), and a signal that lands there would
otherwise be lost. `raise_if_arrived` raises it again where losing it would do harm: before
any output file is put in place."""

import signal
from collections.abc import Iterator
from contextlib import contextmanager
from types import FrameType
from typing import NoReturn

from pixmural.constants import ENDING_SIGNALS

_arrived: list[int] = []


class Terminated(BaseException):
    """A termination signal arrived; raised from its handler so cleanup code runs."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal_number)
        self.signal_number = signal_number


def _raise_for(signal_number: int) -> NoReturn:
    if signal_number == signal.SIGINT:
        raise KeyboardInterrupt
    raise Terminated(signal_number)


def _remember_and_raise(signal_number: int, frame: FrameType | None) -> None:
    _arrived.append(signal_number)
    _raise_for(signal_number)


def raise_if_arrived() -> None:
    """Raises for the first ending signal that arrived inside `signals_raise` and was not
    handled (its exception swallowed where the interpreter ignores exceptions)."""
    if _arrived:
        _raise_for(_arrived[0])


@contextmanager
def signals_raise() -> Iterator[None]:
    """SIGINT, SIGTERM and SIGHUP raise inside the block. A signal the command was started
    ignoring (SIGHUP under nohup) stays ignored, and SIGINT is taken over only from Python's
    own handler; only the main thread can set handlers, so elsewhere they stay as they are."""
    _arrived.clear()
    previous = {}
    try:
        if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            previous[signal.SIGINT] = signal.signal(signal.SIGINT, _remember_and_raise)
        for number in ENDING_SIGNALS:
            if signal.getsignal(number) != signal.SIG_IGN:
                previous[number] = signal.signal(number, _remember_and_raise)
    except ValueError:
        pass
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
        _arrived.clear()  # outside the block no signal is pending for the code that runs


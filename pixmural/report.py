"""Lines the tool writes to standard error: warnings while it goes on, one error line at the end."""

import sys
from contextlib import suppress


def say(line: str) -> None:
    """One line on standard error, if it can be written: there is nowhere else to report."""
    if sys.stderr is not None:
        with suppress(OSError):
            print(line, file=sys.stderr, flush=True)


def warn(message: str) -> None:
    say(f"pixmural: warning: {message}")

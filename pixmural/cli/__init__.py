"""The pixmural command (`pixmural`, or `python -m pixmural`): pictures of tile files, drawn with
`pixmural.tilepx` (grid sheets, the palette) and `pixmural.layers` (maps, sheets without a grid).

This module is the entry point only: each command is a module of this package that adds its
own parser and holds its body. It imports nothing heavy: `main` turns interrupts and
termination signals into exceptions first, then imports the commands, NumPy and the extension
modules, so that a Ctrl-C while they load ends like any other.

Exit statuses: 0 done; 1 one line `pixmural: error: ...` (an input that cannot be read, a
picture over a limit, an output that cannot be written); 2 bad arguments (argparse's usage line
and one error line); 130 interrupted (Ctrl-C), 128 + N ended by signal N (SIGTERM, SIGHUP),
each with one line; 141 quietly when standard output is a pipe whose reader has gone. No input
ends in a traceback, and no output file is left half written.
"""

import os
import signal
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import argparse

from pixmural.interrupts import Terminated, raise_if_arrived, signals_raise
from pixmural.report import say

INTERRUPTED = 128 + signal.SIGINT
BROKEN_PIPE = 128 + signal.SIGPIPE


def silence_standard_output() -> None:
    """Points standard output at /dev/null, so the interpreter's last flush of what is left
    in its buffer does not fail again on the closed pipe."""
    if sys.stdout is None:
        return
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def main(argv: Sequence[str] | None = None, prog: str = "pixmural") -> int:
    """Runs the command line `argv` (default: sys.argv[1:]); returns the exit status."""
    try:
        with signals_raise():
            try:
                status = run(argv, prog)
            except SystemExit as done:  # argparse after --help, --version or a usage error
                status = done.code if isinstance(done.code, int) else 1
            raise_if_arrived()
            return status
    except KeyboardInterrupt:
        say("pixmural: interrupted")
        return INTERRUPTED
    except Terminated as ended:
        say(f"pixmural: terminated by {signal.Signals(ended.signal_number).name}")
        return 128 + ended.signal_number
    except BrokenPipeError:
        silence_standard_output()
        return BROKEN_PIPE
    except OSError as error:  # from the parser's --help and --version only: others are reported where they arise
        silence_standard_output()
        say(f"pixmural: error: cannot write standard output: {error.strerror or error}")
        return 1


def build_parser(prog: str) -> "argparse.ArgumentParser":
    """The tool's parser: each command adds its own, which carries `run`, its body, and
    `parser`, for usage errors found after parsing."""
    import pixmural
    from pixmural.cli import map, options, palette, sheet, split

    parser = options.Parser(prog=prog, description="Pictures of two-plane tile files, drawn with pixmural.tilepx and "
                            "pixmural.layers, and pictures split into tile files with pixmural.tiles.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {pixmural.__version__}")
    subparsers = parser.add_subparsers(dest="command", required=True)
    for command in (sheet, map, split, palette):
        command.add_parser(subparsers)
    return parser


def run(argv: Sequence[str] | None, prog: str) -> int:
    from pixmural import files, inputs, outputs, pictures
    from pixmural.cli import errors

    arguments = build_parser(prog).parse_args(argv)
    try:
        if arguments.output == outputs.STANDARD_OUTPUT:
            outputs.standard_output_fd()
        arguments.run(arguments)
    except errors.UsageError as error:
        arguments.parser.error(str(error))
    except (errors.Failure, inputs.InputError, files.FormatError, pictures.PictureError,
            outputs.OutputError) as failure:
        say(f"pixmural: error: {failure}")
        return 1
    except MemoryError as shortage:  # split says what it needed; a bare one says nothing
        say(f"pixmural: error: {str(shortage) or 'out of memory'}")
        return 1
    return 0

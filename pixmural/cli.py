"""The pixmural command (`pixmural`, or `python -m pixmural`): pictures of tile files, drawn with
`pixmural.tilepx` (grid sheets, the palette) and `pixmural.layers` (maps, sheets without a grid).

This module is the entry point only: it imports the parser, the commands, NumPy and the
extension modules inside `main`, so that an interrupt while they load is reported like any other.

Bad arguments end in argparse's usage line and one error line (exit status 2); inputs that
cannot be read, pictures over the size limit and outputs that cannot be written end in one
line `pixmural: error: ...` (exit status 1). No input ends in a traceback.
"""

import sys
from collections.abc import Sequence


def main(argv: Sequence[str] | None = None, prog: str = "pixmural") -> int:
    """Runs the command line `argv` (default: sys.argv[1:]); returns the exit status."""
    try:
        from pixmural import commands, parser, pictures, sources

        arguments = parser.build_parser(prog).parse_args(argv)
        try:
            pixels = arguments.draw(arguments)
            pictures.write(pixels, arguments.output)
        except commands.UsageError as error:
            arguments.parser.error(str(error))
        except (commands.Failure, sources.SourceError, pictures.PictureError) as failure:
            print(f"pixmural: error: {failure}", file=sys.stderr)
            return 1
    except KeyboardInterrupt:
        print("pixmural: interrupted", file=sys.stderr)
        return 130
    return 0

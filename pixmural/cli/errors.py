"""How the tool's commands fail, and the checks several of them make.

`Failure` ends a command with one line `pixmural: error: ...` and exit status 1; `UsageError`
with argparse's usage line, one error line and exit status 2.
"""

import argparse

from pixmural import files, pictures
from pixmural.constants import MAX_PIXELS


class Failure(Exception):
    """An error reported as one line and exit status 1."""


class UsageError(Exception):
    """Arguments that do not go together: argparse's usage line and one error line, exit 2."""


def check_size(shape: tuple[int, int], narrowing: str, output: str) -> None:
    """Refuses a picture of `shape` (rows, columns) with more than MAX_PIXELS pixels or a side
    longer than the format of `output` holds; `narrowing` says which options make it smaller."""
    rows, columns = shape
    if rows * columns > MAX_PIXELS:
        raise Failure(f"the picture would be {columns} x {rows} pixels, more than the limit of {MAX_PIXELS} "
                      f"pixels; {narrowing}")
    picture_format = pictures.format_of(output)
    if max(rows, columns) > picture_format.max_side:
        raise Failure(f"the picture would be {columns} x {rows} pixels, more than {picture_format.pillow} allows "
                      f"({picture_format.max_side} pixels a side); {narrowing}")


# The options that shape a map, with the values a screen file has.
SCREEN_SHAPE = (("--map-columns", "map_columns", files.SCREEN_COLUMNS), ("--cell-bytes", "cell_bytes", 1))


def check_screen(arguments: argparse.Namespace) -> None:
    """Refuses, with --screen, the options that a screen file replaces or fixes."""
    if arguments.screen is None:
        return
    for option, value in (("--map", arguments.map_file), ("--sets", arguments.sets), ("--areas", arguments.areas)):
        if value is not None:
            raise UsageError(f"{option} is not used with --screen (the screen file holds the map and its areas)")
    changed = [option for option, name, fixed in SCREEN_SHAPE if getattr(arguments, name, fixed) != fixed]
    if changed:
        raise UsageError(f"a screen file is {files.SCREEN_COLUMNS} cells a row of one byte: {' and '.join(changed)} "
                         f"{'is' if len(changed) == 1 else 'are'} not used with --screen")

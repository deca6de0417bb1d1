"""`pixmural palette`: the 64 master-palette colours as swatches."""

import argparse

from pixmural import pictures, sheet
from pixmural.cli import errors, options
from pixmural.constants import DEFAULT_SWATCH

EXAMPLES = """examples:
  pixmural palette -o palette.png
  pixmural palette -o palette.webp --swatch 32"""


def add_parser(subparsers: options.Subparsers) -> None:
    command = options.add_command(
        subparsers, "palette", help="draw the 64 master-palette colours, 16 to a row",
        usage="%(prog)s -o OUTPUT [--swatch N] [--rgb-palette RGBFILE]", epilog=EXAMPLES,
        description="Draws the 64 master-palette colours as square swatches in index order.")
    options.add_output(command)
    command.add_argument("--swatch", type=options.at_least(1), default=DEFAULT_SWATCH,
                         help=f"swatch size in pixels (default {DEFAULT_SWATCH})")
    options.add_rgb_palette(command)
    command.set_defaults(run=run, parser=command)


def run(arguments: argparse.Namespace) -> None:
    errors.check_size(sheet.palette_shape(arguments.swatch), "use a smaller --swatch", arguments.output)
    pictures.write(sheet.palette(arguments.swatch, colors=options.rgb_palette_of(arguments)), arguments.output)

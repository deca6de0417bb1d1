"""`python -m pixmural`: the pixmural command."""

import sys

from pixmural.cli import main

if __name__ == "__main__":
    sys.exit(main(prog="python -m pixmural"))

"""Python code that a call runs (an argument's __index__, __int__ or __getitem__) may call the
same function again. However deep that goes, and in threads with small stacks too, it ends in
RecursionError, never in a stack overflow that aborts the interpreter."""

import subprocess
import sys
import textwrap

import pytest

# Each case: a call whose argument re-enters the call from its conversion.
CASES = {
    "get_color": "tilepx.get_color(Again(lambda again: tilepx.get_color(again)))",
    "render_tile": "tilepx.render_tile(bytes(16), Again(lambda again: tilepx.render_tile(bytes(16), again, bytes(3), tile)), bytes(3), tile)",
    "blit": "tilepx.blit(tile, tile, Items(lambda items: tilepx.blit(tile, tile, items)))",
    "draw_map at": "layers.draw_map(bytes(16), cells, bytes(3), tile, at=(Again(lambda again: layers.draw_map(bytes(16), cells, bytes(3), tile, at=(again, 0))), 0))",
    "draw_map base": "layers.draw_map(bytes(16), cells, bytes(3), tile, base=Again(lambda again: layers.draw_map(bytes(16), cells, bytes(3), tile, base=again)))",
    "draw_sprites base": "layers.draw_sprites(bytes(16), sprites, bytes(3), tile, base=Again(lambda again: layers.draw_sprites(bytes(16), sprites, bytes(3), tile, base=again)))",
    "decode count": "tiles.decode(bytes(16), count=Again(lambda again: tiles.decode(bytes(16), count=again)))",
    "split background": "tiles.split(tile, background=Again(lambda again: tiles.split(tile, background=again)))",
    "split mirror": "tiles.split(tile, mirror=Truth(lambda truth: tiles.split(tile, mirror=truth)))",
}

PROGRAM = """
import threading
import numpy as np
from pixmural import layers, tiles, tilepx

class Again:
    def __init__(self, call):
        self.call = call
    def __index__(self):
        return self.call(self)
    __int__ = __index__

class Truth:
    def __init__(self, call):
        self.call = call
    def __bool__(self):
        return bool(self.call(self))

class Items:
    def __init__(self, call):
        self.call = call
    def __getitem__(self, k):
        return self.call(self)

tile = np.zeros((8, 8), np.uint32)
cells = np.zeros((1, 1), np.uint8)
sprites = np.zeros((1, 5), np.int16)
outcome = []

def run():
    try:
        {call}
    except RecursionError:
        outcome.append("RecursionError")
    except BaseException as error:
        outcome.append(type(error).__name__)

threading.stack_size({stack})
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(outcome[0])
"""


@pytest.mark.parametrize("stack", [256 << 10, 1 << 20, 4 << 20], ids=["256KiB", "1MiB", "4MiB"])
@pytest.mark.parametrize("case", CASES)
def test_recursion_through_an_argument_ends_in_recursion_error(case, stack):
    program = textwrap.dedent(PROGRAM).format(call=CASES[case], stack=stack)
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout.strip()) == (0, "RecursionError"), result.stderr[-2000:]

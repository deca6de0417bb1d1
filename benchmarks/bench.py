"""pixmural.tilepx, pixmural.layers and pixmural.tiles against what a user would write instead, in one process.

    tools/py314 python benchmarks/bench.py [--rounds 21] [--callgrind] [--only NAME]

Every workload is timed for each implementation in turn, round after round; a round's time
per call is divided by the floor's in the same round, and the table shows medians of those
per-round ratios. L is a native no-op with tilepx's argument binding (built here, never
installed), so "x L" reads as "costs as much as that many empty calls". Big blits are compared
with np.copyto of the same geometry without a mask. Every call is made as a user's loop makes
it: the function and its arguments in local variables. --callgrind adds the instruction count
of one frame (960 render_tile + 960 blit calls) under valgrind, counted inside one process
between callgrind's zero and dump requests. The tiles rows (--only tiles) divide tiles' time by
its peer's in the same round (tile_workloads.py says which peer) and show the most each ratio
may be. The portable rows time a copy of the layers (or tiles) extension loaded with
PIXMURAL_LOOPS=portable against the module as loaded, in the same process.
"""

import argparse
import importlib.util
import os
import pathlib
import platform
import re
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from itertools import repeat

import numpy as np

import layer_workloads
import peers
import tile_workloads
from pixmural import tilepx

HERE = pathlib.Path(__file__).resolve().parent
EXT = HERE.parent / "ext"


def build_floor():
    build = pathlib.Path(tempfile.mkdtemp(prefix="pixmural-floor-"))
    target = build / f"_floor{sysconfig.get_config_var('EXT_SUFFIX')}"
    command = [
        os.environ.get("CXX", "c++"), "-O2", "-std=c++20", "-shared", "-fPIC", "-fvisibility=hidden",
        f"-I{sysconfig.get_paths()['include']}", f"-I{EXT}",
        str(HERE / "floor.cpp"), str(EXT / "py" / "arguments.cpp"), "-o", str(target),
    ]
    subprocess.run(command, check=True)
    return target


def load_floor(target):
    spec = importlib.util.spec_from_file_location("_floor", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Frame:
    """960 tiles from a 4096-byte bank with random colour sets, each rendered into an 8x8
    scratch array and blitted onto a 240x256 canvas at its grid position."""

    def __init__(self, seed=1):
        generator = np.random.default_rng(seed)
        self.bank = generator.integers(0, 256, 4096, dtype=np.uint8).tobytes()
        self.jobs = [
            (int(generator.integers(0, 256)) * 16, bytes(generator.integers(0, 64, 3, dtype=np.uint8)), (row * 8, column * 8))
            for row in range(30)
            for column in range(32)
        ]

    def run(self, implementation, canvas, scratch):
        render_tile, blit, bank = implementation.render_tile, implementation.blit, self.bank
        for address, colors, coordinate in self.jobs:
            render_tile(bank, address, colors, scratch)
            blit(scratch, canvas, coordinate)


def _make_loop(arity, keywords):
    """A timing loop that calls `function` with `arity` positional arguments and the named
    keyword arguments, all held in local variables."""
    names = [f"a{k}" for k in range(arity)] + list(keywords)
    call = ", ".join([f"a{k}" for k in range(arity)] + [f"{name}={name}" for name in keywords])
    source = (
        f"def loop(function, {', '.join(names)}, calls):\n"
        f"    start = perf_counter_ns()\n"
        f"    for _ in repeat(None, calls):\n"
        f"        function({call})\n"
        f"    return (perf_counter_ns() - start) / calls\n"
    )
    namespace = {"perf_counter_ns": time.perf_counter_ns, "repeat": repeat}
    exec(source, namespace)  # noqa: S102 - a fixed template, for the locals
    return namespace["loop"]


LOOPS = {}


def per_call(function, args, calls, kwargs=None):
    kwargs = kwargs or {}
    key = (len(args), tuple(kwargs))
    if key not in LOOPS:
        LOOPS[key] = _make_loop(*key)
    return LOOPS[key](function, *args, *kwargs.values(), calls)


def workloads(frame):
    """(name, calls per round, make_arguments(implementation) -> (function, args), floor kind)."""
    generator = np.random.default_rng(7)
    rom = generator.integers(0, 256, 4096, dtype=np.uint8).tobytes()
    colors = bytes([0x16, 0x27, 0x30])
    tile = np.zeros((8, 8), np.uint32)
    tilepx.render_tile(rom, 0x120, colors, tile)
    big = generator.integers(1, 2**32, (1024, 1024), dtype=np.uint32) * generator.integers(0, 2, (1024, 1024), dtype=np.uint32)
    big_transposed = np.ascontiguousarray(big.T).T

    def render_8x8(impl):
        return impl.render_tile, (rom, 0x120, colors, np.zeros((8, 8), np.uint32))

    def render_8x8_bytearray(impl):
        return impl.render_tile, (bytearray(rom), 0x120, bytearray(colors), np.zeros((8, 8), np.uint32))

    def render_canvas(impl):
        return impl.render_tile, (rom, 0x120, colors, np.zeros((240, 256), np.uint32)[96:, 64:])

    def blit_8x8(impl):
        return impl.blit, (tile, np.zeros((240, 256), np.uint32), (100, 120))

    def frame_run(impl):
        return frame.run, (impl, np.zeros((240, 256), np.uint32), np.zeros((8, 8), np.uint32))

    def big_blit(source):
        def make(impl):
            return impl.blit, (source, np.zeros((2048, 2048), np.uint32), (300, 500))
        return make

    def copyto(source):
        destination = np.zeros((2048, 2048), np.uint32)
        return np.copyto, (destination[300:1324, 500:1524], source)

    return [
        ("get_color(5)", 20000, lambda impl: (impl.get_color, (5,)), "L"),
        ("render_tile -> 8x8", 20000, render_8x8, "L"),
        ("render_tile -> 8x8, bytearray rom and colors", 20000, render_8x8_bytearray, "L"),
        ("render_tile -> canvas view", 20000, render_canvas, "L"),
        ("blit 8x8 -> 240x256", 20000, blit_8x8, "L"),
        ("frame (960 render + blit)", 20, frame_run, "L"),
        ("big blit 1024^2 -> 2048^2", 5, big_blit(big), copyto(big)),
        ("big blit, transposed source", 5, big_blit(big_transposed), copyto(big_transposed)),
    ]


def check_peers(implementations, frame):
    """Every peer must produce tilepx's pixels before it is timed."""
    generator = np.random.default_rng(3)
    rom = generator.integers(0, 256, 4096, dtype=np.uint8).tobytes()
    source = generator.integers(0, 3, (40, 50), dtype=np.uint32) * 0x01020304
    for impl in implementations:
        checks = {}
        for address, colors in [(0, b"\x16\x27\x30"), (0x7F0, b"\x0d\x20\x3f")]:
            out = np.full((10, 9), 5, np.uint32)
            impl.render_tile(rom, address, colors, out[1:, :])
            checks[f"render_tile {address:#x}"] = out
        for coordinate in [(0, 0), (-5, 7), (30, 40), (-39, -49), (100, 0)]:
            out = np.full((60, 70), 9, np.uint32)
            impl.blit(source, out, coordinate)
            checks[f"blit {coordinate}"] = out
        canvas = np.zeros((240, 256), np.uint32)
        frame.run(impl, canvas, np.zeros((8, 8), np.uint32))
        checks["frame"] = canvas
        checks["get_color"] = np.array([impl.get_color(i) for i in range(64)])
        if impl is tilepx:
            expected = checks
        else:
            for name, value in checks.items():
                if not np.array_equal(value, expected[name]):
                    sys.exit(f"bench: the {impl.name} peer differs from tilepx on {name}; aborting")


def measure(rounds, implementations, floor, frame, only=""):
    results = []
    for name, calls, make, floor_kind in workloads(frame):
        if only not in name:
            continue
        contenders = [impl for impl in implementations if not (impl is peers.PythonPeer and name.startswith("big"))]
        timed = {impl: make(impl) for impl in contenders}
        timed["floor"] = make(floor) if floor_kind == "L" else floor_kind
        for function, args in timed.values():
            per_call(function, args, 1)  # warm up
        times = {key: [] for key in timed}
        for _ in range(rounds):
            for key, (function, args) in timed.items():
                times[key].append(per_call(function, args, calls))
        ratios = {
            impl: statistics.median(t / f for t, f in zip(times[impl], times["floor"])) for impl in contenders
        }
        best_peer = min((impl for impl in contenders if impl is not tilepx), key=lambda impl: ratios[impl])
        results.append(
            {
                "workload": name,
                "tilepx_ns": statistics.median(times[tilepx]),
                "peer": best_peer.name,
                "peer_ns": statistics.median(times[best_peer]),
                "vs_peer": statistics.median(a / b for a, b in zip(times[tilepx], times[best_peer])),
                "vs_floor": ratios[tilepx],
                "floor": "L" if floor_kind == "L" else "copyto",
            }
        )
    return results


def interleaved(timed, rounds, calls):
    """Per key of `timed` ((function, args, kwargs) triples), its time per call in each round,
    the keys taking turns within a round, after one warm-up call each."""
    for function, args, kwargs in timed.values():
        per_call(function, args, 1, kwargs)  # warm up
    times = {key: [] for key in timed}
    for _ in range(rounds):
        for key, (function, args, kwargs) in timed.items():
            times[key].append(per_call(function, args, calls, kwargs))
    return times


def measure_tiles(rounds, only=""):
    """Per workload: tiles per call, the peer per call, and the median of the per-round ratios
    tiles / peer."""
    entries = [workload for workload in tile_workloads.workloads() if only in workload.name]
    tile_workloads.check(entries)
    results = []
    for workload in entries:
        times = interleaved({"tiles": workload.tiles, "peer": workload.peer}, rounds, workload.calls)
        results.append({
            "workload": workload.name,
            "tiles_ns": statistics.median(times["tiles"]),
            "peer": workload.peer_name,
            "peer_ns": statistics.median(times["peer"]),
            "ratio": statistics.median(t / p for t, p in zip(times["tiles"], times["peer"])),
            "target": workload.target,
        })
    return results


CALLGRIND_FRAMES = 10


def measure_layers(rounds, only=""):
    """Per workload: layers per call, the tilepx loop per call, and the medians of the
    per-round ratios layers / loop and layers / copyto."""
    entries = [workload for workload in layer_workloads.workloads() if only in workload.name]
    layer_workloads.check(entries)
    results = []
    for workload in entries:
        timed = {"layers": workload.layers, "loop": workload.loop, "copyto": workload.copyto}
        for function, args, kwargs in timed.values():
            per_call(function, args, 1, kwargs)  # warm up
        times = {key: [] for key in timed}
        for _ in range(rounds):
            for key, (function, args, kwargs) in timed.items():
                calls = max(1, workload.calls // 20) if key == "loop" else workload.calls
                times[key].append(per_call(function, args, calls, kwargs))
        results.append({
            "workload": workload.name,
            "layers_ns": statistics.median(times["layers"]),
            "loop_ns": statistics.median(times["loop"]),
            "speed_up": statistics.median(l / t for t, l in zip(times["layers"], times["loop"])),
            "vs_copyto": statistics.median(t / c for t, c in zip(times["layers"], times["copyto"])),
        })
    return results


def measure_options(rounds, only=""):
    """Per workload: the call with an option and the call it extends per call, and the median of
    the per-round ratios option / base."""
    results = []
    for workload in [workload for workload in layer_workloads.option_workloads() if only in workload.name]:
        times = interleaved({"option": workload.option, "base": workload.base}, rounds, workload.calls)
        results.append({
            "workload": workload.name,
            "option_ns": statistics.median(times["option"]),
            "base_ns": statistics.median(times["base"]),
            "ratio": statistics.median(o / b for o, b in zip(times["option"], times["base"])),
            "bound": workload.bound,
        })
    return results


def load_portable_copy(module):
    """A second copy of an extension module that runs the portable builds of its loops: its
    file copied (so the loader maps it apart, with state of its own) and loaded with
    PIXMURAL_LOOPS=portable, which it reads when it is loaded."""
    path = shutil.copy(module.__file__, tempfile.mkdtemp(prefix="pixmural-portable-"))
    spec = importlib.util.spec_from_file_location(f"portable_build.{module.__name__.rpartition('.')[2]}", path)
    saved = os.environ.get("PIXMURAL_LOOPS")
    os.environ["PIXMURAL_LOOPS"] = "portable"
    try:
        copy = importlib.util.module_from_spec(spec)  # the file is loaded here
        spec.loader.exec_module(copy)
    finally:
        if saved is None:
            del os.environ["PIXMURAL_LOOPS"]
        else:
            os.environ["PIXMURAL_LOOPS"] = saved
    return copy


def measure_portable(rows, rounds):
    """Per (name, loaded call, portable call, calls) row, the calls being (function, positional
    arguments, keyword arguments) of a module as loaded (the AVX2 builds where the CPU has them)
    and of its copy on the portable builds: both per call, taking turns in each round, and the
    median of the per-round ratios portable / loaded."""
    results = []
    for name, loaded, portable, calls in rows:
        times = interleaved({"portable": portable, "loaded": loaded}, rounds, calls)
        results.append({
            "workload": name,
            "portable_ns": statistics.median(times["portable"]),
            "loaded_ns": statistics.median(times["loaded"]),
            "ratio": statistics.median(p / a for p, a in zip(times["portable"], times["loaded"])),
        })
    return results


def portable_rows(module, entries):
    """(name, loaded call, portable call, calls) rows of (name, call of `module`, calls) entries."""
    if not entries:
        return []
    copy = load_portable_copy(module)
    return [(name, (function, args, kwargs), (getattr(copy, function.__name__), args, kwargs), calls)
            for name, (function, args, kwargs), calls in entries]


def measure_portable_tilepx(rounds, frame, only=""):
    """tilepx's workloads on the portable builds against tilepx as loaded (get_color has one build)."""
    chosen = [(name, calls, make) for name, calls, make, _ in workloads(frame)
              if only in name and not name.startswith("get_color")]
    copy = load_portable_copy(tilepx) if chosen else None
    return measure_portable([(name, make(tilepx) + ({},), make(copy) + ({},), calls) for name, calls, make in chosen],
                            rounds)


def measure_portable_layers(rounds, only=""):
    """The plain layers workloads on the portable builds against layers as loaded."""
    entries = [(workload.name, workload.layers, workload.calls) for workload in layer_workloads.workloads()
               if only in workload.name
               # not a call through an object of the workload's own
               and getattr(layer_workloads.layers, getattr(workload.layers[0], "__name__", ""), None)
               is workload.layers[0]]
    return measure_portable(portable_rows(layer_workloads.layers, entries), rounds)


# The most a row on the portable builds may take, as a multiple of the AVX2 builds: every
# tiles row, and these rows of tilepx and layers (the others have no bound of their own).
PORTABLE_TILES_BOUND = 2.0
PORTABLE_BOUNDS = {
    "frame (960 render + blit)": 2.0,
    "draw_map 32x30 -> 240x256": 2.5,
    "draw_map 128x120 -> 960x1024": 4.0,
    "draw_sprites, 64 sprites -> 240x256": 2.5,
}


def measure_portable_tiles(rounds, only=""):
    """The tiles workloads on the portable builds against tiles as loaded."""
    entries = [(workload.name, workload.tiles, workload.calls) for workload in tile_workloads.workloads()
               if only in workload.name]
    return measure_portable(portable_rows(tile_workloads.tiles, entries), rounds)


def frame_instructions(floor_path):
    """Instructions of one frame under callgrind: one process warms up with a frame, then
    zeroes the counters, runs CALLGRIND_FRAMES frames and dumps the counters."""
    with tempfile.TemporaryDirectory(prefix="pixmural-callgrind-") as directory:
        out = pathlib.Path(directory) / "callgrind.out"
        subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, __file__,
             "--frames-only", str(CALLGRIND_FRAMES), "--floor", str(floor_path)],
            capture_output=True, text=True, check=True,
        )
        # The dump request writes callgrind.out.1; the file written at exit is left aside.
        summary = re.search(r"^summary: (\d+)", (out.parent / f"{out.name}.1").read_text(), re.MULTILINE)
    return int(summary.group(1)) / CALLGRIND_FRAMES


def run_frames_counted(frames, floor_path):
    floor = load_floor(floor_path)
    frame = Frame()
    canvas, scratch = np.zeros((240, 256), np.uint32), np.zeros((8, 8), np.uint32)
    frame.run(tilepx, canvas, scratch)
    floor.callgrind_zero()
    for _ in range(frames):
        frame.run(tilepx, canvas, scratch)
    floor.callgrind_dump()


def format_time(ns):
    return f"{ns / 1e6:.2f} ms" if ns >= 1e5 else f"{ns / 1e3:.2f} µs" if ns >= 1e3 else f"{ns:.0f} ns"


def bound_text(bound):
    return "—" if bound is None else f"{bound:.1f}"


def print_table(columns, rows):
    """A Markdown table after an empty line; nothing where there are no rows."""
    if rows:
        print()
        print("| " + " | ".join(columns) + " |")
        print("|" + "---|" * len(columns))
        for row in rows:
            print("| " + " | ".join(row) + " |")


def print_portable(module, results, bound=None):
    """A table of portable rows; each row's bound is `bound`, or PORTABLE_BOUNDS' where it is None."""
    print_table([f"workload ({module}' portable build)", "portable per call", "as loaded per call",
                 "portable / loaded", "at most"],
                [[r["workload"], format_time(r["portable_ns"]), format_time(r["loaded_ns"]), f"{r['ratio']:.2f}",
                  bound_text(PORTABLE_BOUNDS.get(r["workload"]) if bound is None else bound)] for r in results])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--callgrind", action="store_true", help="also count one frame's instructions")
    parser.add_argument("--only", default="", help="time only the workloads whose name contains this")
    parser.add_argument("--frames-only", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--floor", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.frames_only is not None:
        run_frames_counted(arguments.frames_only, arguments.floor)
        return

    frame = Frame()
    tilepx.name = "tilepx"
    floor_path = build_floor()
    floor = load_floor(floor_path)
    numba_peer = peers.make_numba_peer()
    implementations = [tilepx, peers.NumPyPeer, peers.PythonPeer] + ([numba_peer] if numba_peer else [])
    check_peers(implementations, frame)  # also compiles the numba peer
    results = measure(arguments.rounds, implementations, floor, frame, arguments.only)

    print(f"machine: {platform.machine()}, {os.cpu_count()} CPUs, {platform.processor() or platform.platform()}")
    print(f"Python {platform.python_version()}, NumPy {np.__version__}; {arguments.rounds} rounds; medians of per-round ratios")
    print()
    print("| workload | tilepx per call | best peer | peer per call | tilepx / peer | tilepx / floor |")
    print("|---|---|---|---|---|---|")
    for r in results:
        print(f"| {r['workload']} | {format_time(r['tilepx_ns'])} | {r['peer']} | {format_time(r['peer_ns'])} "
              f"| {r['vs_peer']:.3f} | {r['vs_floor']:.2f} {r['floor']} |")
    print_portable("tilepx", measure_portable_tilepx(arguments.rounds, frame, arguments.only))
    print_table(["workload", "layers per call", "tilepx loop per call", "loop / layers", "layers / copyto"],
                [[r["workload"], format_time(r["layers_ns"]), format_time(r["loop_ns"]), f"{r['speed_up']:.1f}",
                  f"{r['vs_copyto']:.2f}"] for r in measure_layers(arguments.rounds, arguments.only)])
    print_table(["workload (option)", "option per call", "base per call", "option / base", "at most"],
                [[r["workload"], format_time(r["option_ns"]), format_time(r["base_ns"]), f"{r['ratio']:.2f}",
                  bound_text(r["bound"])] for r in measure_options(arguments.rounds, arguments.only)])
    print_portable("layers", measure_portable_layers(arguments.rounds, arguments.only))
    tile_results = measure_tiles(arguments.rounds, arguments.only)
    if tile_results:
        print()
        print("| workload | tiles per call | peer | peer per call | tiles / peer | at most | peer / tiles |")
        print("|---|---|---|---|---|---|---|")
        for r in tile_results:
            print(f"| {r['workload']} | {format_time(r['tiles_ns'])} | {r['peer']} | {format_time(r['peer_ns'])} "
                  f"| {r['ratio']:.3f} | {r['target']:.3f} | {1 / r['ratio']:.1f} |")
    print_portable("tiles", measure_portable_tiles(arguments.rounds, arguments.only), PORTABLE_TILES_BOUND)
    if arguments.callgrind:
        print()
        print(f"frame under callgrind: {frame_instructions(floor_path) / 1e6:.3f} M instructions")


if __name__ == "__main__":
    main()

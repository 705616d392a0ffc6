#!/usr/bin/python3
"""Frame rates of the two drawing paths on this machine: the engine's default
(GL compositing, on whatever GL the machine has) against the CPU path the
shell takes when the machine has no GPU device (the variables
src/platform/gtk/drawing.cpp sets).

For each workload of drawing/drawing_probe.cpp (WebGL, 2D canvas, CSS
transforms), N runs per path after a warm-up, alternating, on a private Xvfb
desktop. Prints the median frames per second and the ratio CPU path / engine
default. Needs no network and no portal:

  bench/drawing.py --probe build/bench/velquinor_drawing_probe [--runs 3] [--seconds 4]"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from desktop import Desktop  # noqa: E402

PATHS = {
    "engine default": {},
    "CPU path": {"GDK_GL": "disable", "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
                 "WEBKIT_WEB_RENDER_DEVICE_FILE": "/dev/null"},
}
WORKLOADS = ("webgl", "canvas", "css")


def one_run(probe: Path, workload: str, seconds: int, env: dict[str, str]) -> float | None:
    done = subprocess.run([str(probe), workload, str(seconds)], env=env, capture_output=True, text=True,
                          timeout=seconds + 90)
    words = done.stdout.split()
    if done.returncode != 0 or len(words) != 3 or words[0] != "fps":
        print(f"  note: {workload}: {done.stdout.strip() or done.stderr.strip()[-200:]}", file=sys.stderr)
        return None
    return float(words[2])


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--probe", required=True, help="velquinor_drawing_probe")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--warm-up", type=int, default=1)
    p.add_argument("--seconds", type=int, default=4, help="length of each run")
    args = p.parse_args()
    probe = Path(args.probe).resolve()

    fps: dict[tuple[str, str], list[float]] = {}
    with tempfile.TemporaryDirectory() as tmp:
        desktop = Desktop(Path(tmp) / "desktop").start()
        try:
            for i in range(args.warm_up + args.runs):
                for workload in WORKLOADS:
                    for name, extra in PATHS.items():
                        value = one_run(probe, workload, args.seconds, {**desktop.env, **extra})
                        if i >= args.warm_up and value is not None:
                            fps.setdefault((workload, name), []).append(value)
        finally:
            desktop.stop()

    print(f"frames per second, median of {args.runs} runs of {args.seconds} s, 1280×720:")
    for workload in WORKLOADS:
        medians = {name: statistics.median(fps[(workload, name)]) for name in PATHS if (workload, name) in fps}
        line = ", ".join(f"{name} {value:.1f}" for name, value in medians.items())
        ratio = ""
        if len(medians) == 2 and medians["engine default"] > 0:
            ratio = f"  (CPU path / engine default: {medians['CPU path'] / medians['engine default']:.2f})"
        print(f"  {workload:7s} {line}{ratio}")
    missing = [f"{workload} ({name})" for workload in WORKLOADS for name in PATHS if (workload, name) not in fps]
    if missing:
        print(f"no frame rate for: {', '.join(missing)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

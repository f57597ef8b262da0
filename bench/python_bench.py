#!/usr/bin/env python3
"""Speed of the Python module: each metric on a 640 x 360 map with 20 fixations,
and score_video against the same definitions written plainly in NumPy
(python/tests/numpy_reference.py) on the same frames, checking that both agree.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--frames 20]

(or, after pip install, from the virtual environment without PYTHONPATH).
Maps are smooth random blobs in [0, 1] (float64) and their 8-bit roundings.
"""

import argparse
import math
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python",
                                "tests"))
import numpy_reference as ref  # noqa: E402
from conftest import random_points, saliency_like  # noqa: E402

import vistrel  # noqa: E402

SHAPE = (360, 640)


def best_of(fn, repeat):
    """The fastest of `repeat` calls, in ms (the least disturbed by other work)."""
    best = math.inf
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best * 1e3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=30)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    S = saliency_like(rng, SHAPE)
    S8 = np.round(S * 255).astype(np.uint8)
    pts = random_points(rng, 20, SHAPE)
    other = random_points(rng, 200, SHAPE)
    d = vistrel.density(pts, vistrel.default_sigma(SHAPE[1]), shape=SHAPE)
    m = vistrel.metrics
    calls = {
        "auc_judd": lambda s: m.auc_judd(s, pts, seed=0, frame=0),
        "auc_judd (no jitter)": lambda s: m.auc_judd(s, pts, jitter=False),
        "auc_borji": lambda s: m.auc_borji(s, pts),
        "sauc": lambda s: m.sauc(s, pts, other),
        "nss": lambda s: m.nss(s, pts),
        "cc": lambda s: m.cc(s, d),
        "sim": lambda s: m.sim(s, d),
        "kld": lambda s: m.kld(s, d),
    }
    print("Each metric, 640 x 360, 20 fixations (best of %d, ms):" % args.repeat)
    print("  %-22s %9s %9s" % ("", "uint8", "float64"))
    for name, call in calls.items():
        print("  %-22s %9.3f %9.3f" % (name, best_of(lambda: call(S8), args.repeat),
                                       best_of(lambda: call(S), args.repeat)))

    T = args.frames
    maps = np.stack([np.round(saliency_like(rng, SHAPE) * 255).astype(np.uint8)
                     for _ in range(T)])
    points = [random_points(rng, 20, SHAPE) for _ in range(T)]
    fixes = []
    for p in points:
        f = np.zeros(SHAPE, np.uint8)
        f[p[:, 1], p[:, 0]] = 1
        fixes.append(f)
    sigma = vistrel.default_sigma(SHAPE[1])
    dens = [vistrel.density(f, sigma) for f in fixes]

    t = time.perf_counter()
    table, _, _ = vistrel.score_video(maps, points, seed=0)
    module = time.perf_counter() - t
    t = time.perf_counter()
    rows = ref.score_video(maps, fixes, dens, 0)
    plain = time.perf_counter() - t
    names = ["auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"]
    worst = 0.0
    for k, row in enumerate(rows):
        for name, expected in zip(names, row):
            worst = max(worst, abs(table[name][k] - expected))
    print("score_video, %d frames of 640 x 360, 20 fixations each, one thread:" % T)
    print("  vistrel.score_video  %8.1f ms  (%.2f ms a frame)" % (module * 1e3, module * 1e3 / T))
    print("  plain NumPy          %8.1f ms  (%.2f ms a frame)" % (plain * 1e3, plain * 1e3 / T))
    print("  speed-up             %8.1f x" % (plain / module))
    print("  largest difference   %8.1e (the same definitions and random draws)" % worst)
    if not worst < 1e-9:
        sys.exit("the module and the plain NumPy form disagree")


if __name__ == "__main__":
    main()

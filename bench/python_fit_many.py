"""Frames per second of face_fit.fit_many against a Python loop over Fitter.fit_frame.

    FACE_FIT_LIBRARY=build-release/src/libface_fit.so PYTHONPATH=python \\
        /usr/bin/python3 bench/python_fit_many.py [FRAMES] [REPEATS]

The frames are the repository's ten real landmark sets, cycled with a little jitter, as one
sequence; each figure is the best of REPEATS runs (default 5) of FRAMES frames (default 2000).
"""

import glob
import json
import os
import sys
import time

import numpy

import face_fit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def frames(count):
    sets = []
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "data", "landmarks", "*.json"))):
        with open(path) as f:
            sets.append(json.load(f)["landmarks"])
    rng = numpy.random.default_rng(1)
    base = numpy.array([sets[i % len(sets)] for i in range(count)]).reshape(count, 68, 2)
    return base + rng.normal(0, 0.5, base.shape)


def best(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    data = frames(count)
    width, height = 640, 480

    def loop():
        with face_fit.Fitter() as fitter:
            return [fitter.fit_frame(points, width, height) for points in data]

    def loop_fit():
        with face_fit.Fitter() as fitter:
            return [fitter.fit(points, width, height) for points in data]

    batch_time = best(lambda: face_fit.fit_many(data, width, height), repeats)
    loop_time = best(loop, repeats)
    fit_time = best(loop_fit, repeats)
    print("library %s, %d frames, best of %d" % (face_fit.library_path(), count, repeats))
    print("fit_many:              %8.0f frames/s" % (count / batch_time))
    print("loop over fit_frame:   %8.0f frames/s" % (count / loop_time))
    print("loop over fit:         %8.0f frames/s" % (count / fit_time))
    print("fit_many / loop:       %8.2fx" % (loop_time / batch_time))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seed corpus of fit_fuzzer (see fit_fuzzer.cc for the record layout) from the
landmark sets in tests/data/landmarks, plus a few degenerate frames."""
import json
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data", "landmarks")


def record(width, height, iterations, use_all, control, landmarks):
    assert len(landmarks) == 136
    return (struct.pack("<ii", width, height) +
            bytes([(iterations + 2) % 7, use_all, control]) +
            struct.pack("<136f", *landmarks))


def load(name):
    with open(os.path.join(DATA, name + ".json")) as f:
        d = json.load(f)
    return d["width"], d["height"], [float(v) for v in d["landmarks"]]


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    seeds = {}
    sequence = []
    for i, name in enumerate(["astronaut_f0", "grace_hopper_f0", "sample3_f0", "sample3_f1"]):
        w, h, lm = load(name)
        seeds["real_" + name] = record(w, h, 2, 0, 0, lm)
        sequence.append(record(w, h, i % 4, 1 if i == 2 else 0, 1 if i == 3 else 0, lm))
    seeds["real_sequence"] = b"".join(sequence)

    w, h, lm = load("megamind_f0030_f0")
    bad = list(lm)
    bad[2 * 30] = math.nan
    seeds["good_nan_good"] = b"".join(
        [record(w, h, 1, 0, 0, lm), record(w, h, 1, 0, 0, bad), record(w, h, 1, 0, 0, lm)])
    seeds["one_point"] = record(w, h, 3, 0, 0, [100.0] * 136)
    seeds["line"] = record(w, h, 3, 1, 0, [float(k) for k in range(136)])
    seeds["huge"] = record(w, h, 4, 0, 0, [v * 1e30 for v in lm])
    seeds["zero_size_null_rotation"] = record(0, -1, 0, 0, 0xe2, lm)
    for name, blob in seeds.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus"))

#!/usr/bin/env python3
"""Speed and accuracy of face-fit-dlib on real footage: frames per second with one thread and
the detector on every frame (as before tracking), with the tracker alone, with the pipeline
alone and with both, and the pose difference of each mode from detecting every frame next to
the 1-px box floor (every frame detected, every predictor box moved right by one pixel),
measured the same way. Also checks that the records do not depend on --threads.

  video_speed.py HOST CLIP [--threads N] [--detect-every N...] [--scale 2 --repeat 2]

The pose difference: in each frame, each fitted face of the reference run is matched to the
run's face whose landmark centroid is nearest (within half the landmarks' spread) and the
angle between the two head rotations is taken; median and 90th percentile over all faces.
A copy of the clip at another size (--scale, --repeat: the frames upscaled and the clip
repeated) is written to a temporary folder when asked.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile


REPS = 3


def run(host, clip, args, out):
    # The best of REPS runs: the machine may be busy with other work.
    cmd = [host, "--no-progress", "--output", out] + args + [clip]
    best = 0.0
    for _ in range(REPS):
        r = subprocess.run(cmd, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed: {r.stderr}")
        summary = [line for line in r.stderr.splitlines() if " frames in " in line]
        best = max(best, float(summary[-1].split("(")[1].split(" fps")[0]))
    return best


def faces_of(path):
    frames = {}
    with open(path) as f:
        for line in f:
            r = json.loads(line)
            if r.get("faces", 0) == 0 or r.get("status") != "ok":
                continue
            pts = r["landmarks"]
            xs, ys = pts[0::2], pts[1::2]
            cx, cy = sum(xs) / 68, sum(ys) / 68
            spread = math.sqrt(sum((x - cx) ** 2 + (y - cy) ** 2 for x, y in zip(xs, ys)) / 68)
            frames.setdefault(r["frame"], []).append((cx, cy, spread, r["rotation"]))
    return frames


def angle_deg(a, b):
    # The angle of the rotation between two unit quaternions, well conditioned near 0
    # (acos of the dot product is not, for floats).
    s = 1 if sum(x * y for x, y in zip(a, b)) >= 0 else -1
    d = math.sqrt(sum((x - s * y) ** 2 for x, y in zip(a, b)))
    p = math.sqrt(sum((x + s * y) ** 2 for x, y in zip(a, b)))
    return 4 * math.degrees(math.atan2(d, p))


def quantile(v, q):
    if not v:
        return float("nan")
    v = sorted(v)
    pos = q * (len(v) - 1)
    i = int(pos)
    f = pos - i
    return v[i] * (1 - f) + v[i + 1] * f if i + 1 < len(v) else v[i]


def pose_difference(ref, other):
    diffs, missed = [], 0
    for frame, faces in ref.items():
        for cx, cy, spread, rot in faces:
            best, best_d = None, 0.5 * spread
            for ox, oy, _, orot in other.get(frame, []):
                d = math.hypot(cx - ox, cy - oy)
                if d < best_d:
                    best, best_d = orot, d
            if best is None:
                missed += 1
            else:
                diffs.append(angle_deg(rot, best))
    return quantile(diffs, 0.5), quantile(diffs, 0.9), missed


def scaled_copy(clip, scale, repeat, folder):
    import cv2

    cap = cv2.VideoCapture(clip)
    fps = cap.get(cv2.CAP_PROP_FPS) or 25
    frames = []
    while True:
        ok, f = cap.read()
        if not ok:
            break
        frames.append(f)
    h, w = frames[0].shape[:2]
    out_path = os.path.join(folder, f"copy_{w * scale}x{h * scale}.avi")
    out = cv2.VideoWriter(out_path, cv2.VideoWriter_fourcc(*"MJPG"), fps, (w * scale, h * scale))
    for _ in range(repeat):
        for f in frames:
            out.write(cv2.resize(f, (w * scale, h * scale), interpolation=cv2.INTER_CUBIC))
    out.release()
    return out_path


def bench(host, clip, threads, every, label):
    with tempfile.TemporaryDirectory() as tmp:
        name = lambda k: os.path.join(tmp, k + ".jsonl")
        modes = [("today: --threads 1 --detect-every 1", "today", ["--threads", "1", "--detect-every", "1"])]
        for n in every:
            modes.append((f"tracker: --threads 1 --detect-every {n}", f"t{n}",
                          ["--threads", "1", "--detect-every", str(n)]))
        modes.append((f"pipeline: --threads {threads} --detect-every 1", "p",
                      ["--threads", str(threads), "--detect-every", "1"]))
        for n in every:
            modes.append((f"both: --threads {threads} --detect-every {n}", f"b{n}",
                          ["--threads", str(threads), "--detect-every", str(n)]))
        modes.append(("1-px box floor (every frame, boxes moved 1 px)", "floor",
                      ["--threads", str(threads), "--detect-every", "1", "--predictor-box-shift", "1"]))
        results = {}
        for title, key, args in modes:
            results[key] = run(host, clip, args, name(key))
        ref = faces_of(name("today"))
        base = results["today"]
        print(f"\n{label}: {clip}")
        print(f"{'mode':52s} {'fps':>7s} {'x today':>8s} {'pose med':>9s} {'pose p90':>9s} {'missed':>7s}")
        for title, key, _ in modes:
            fps = results[key]
            if key == "today":
                med = p90 = float("nan")
                missed = 0
            else:
                med, p90, missed = pose_difference(ref, faces_of(name(key)))
            print(f"{title:52s} {fps:7.1f} {fps / base:8.2f} {med:9.2f} {p90:9.2f} {missed:7d}")
        same = []
        with open(name("today"), "rb") as a, open(name("p"), "rb") as b:
            same.append(a.read() == b.read())
        for n in every:
            with open(name(f"t{n}"), "rb") as a, open(name(f"b{n}"), "rb") as b:
                same.append(a.read() == b.read())
        print(f"records with --threads {threads} identical to --threads 1: "
              f"{'yes' if all(same) else 'NO'}")
        return all(same)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("host")
    p.add_argument("clip")
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--detect-every", type=int, nargs="+", default=[5, 10])
    p.add_argument("--scale", type=int, default=0, help="also run on a copy this many times larger")
    p.add_argument("--repeat", type=int, default=2, help="the copy repeats the clip this often")
    p.add_argument("--reps", type=int, default=3, help="runs of each mode; the best counts")
    a = p.parse_args()
    global REPS
    REPS = a.reps
    ok = bench(a.host, a.clip, a.threads, a.detect_every, "original")
    if a.scale > 1:
        with tempfile.TemporaryDirectory() as tmp:
            copy = scaled_copy(a.clip, a.scale, a.repeat, tmp)
            ok = bench(a.host, copy, a.threads, a.detect_every, f"{a.scale}x copy, clip x{a.repeat}") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

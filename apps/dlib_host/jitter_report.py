#!/usr/bin/env python3
"""Frame-to-frame change of the pose and distance in face-fit-dlib's JSON lines, raw and smoothed.

Usage: face-fit-dlib --smooth VIDEO | python3 apps/dlib_host/jitter_report.py

For every track, the change of yaw, pitch and roll (line of sight and camera frame, degrees)
between consecutive frames in which the track was fitted; the median and the 95th percentile
over all tracks, for the per-frame values and for the "smoothed" ones.
"""
import json
import sys


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(p * (len(values) - 1) + 0.5))]


def main():
    last = {}
    changes = {}
    for line in sys.stdin:
        r = json.loads(line)
        if r.get("status") != "ok":
            continue
        track, frame = r["track"], r["frame"]
        now = {}
        for prefix in ("", "camera_"):
            for angle in ("yaw", "pitch", "roll"):
                now[prefix + angle] = r[prefix + angle]
                if "smoothed" in r:
                    now["smoothed " + prefix + angle] = r["smoothed"][prefix + angle]
        now["distance (mm)"] = r["distance"]
        if "smoothed" in r:
            now["smoothed distance (mm)"] = sum(t * t for t in r["smoothed"]["translation"]) ** 0.5
        before = last.get(track)
        points = {"fitted points (px)": r["fitted"]}
        if "smoothed" in r:
            points["smoothed fitted points (px)"] = r["smoothed"]["fitted"]
        if before and before[0] == frame - 1:
            for key, p in points.items():
                q = before[2].get(key)
                if q:  # mean distance the 68 points moved
                    moved = [((p[2 * k] - q[2 * k]) ** 2 + (p[2 * k + 1] - q[2 * k + 1]) ** 2) ** 0.5
                             for k in range(68)]
                    changes.setdefault(key, []).append(sum(moved) / 68)
            for key, value in now.items():
                if key in before[1] and value is not None and before[1][key] is not None:
                    changes.setdefault(key, []).append(abs(value - before[1][key]))
        last[track] = (frame, now, points)
    print("%-22s %8s %8s %6s" % ("deg per frame", "median", "p95", "n"))
    for key in sorted(changes, key=lambda k: (k.startswith("smoothed"), k)):
        v = changes[key]
        print("%-22s %8.3f %8.3f %6d" % (key, percentile(v, 0.5), percentile(v, 0.95), len(v)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""How the activations follow real faces: correlations with what the landmarks measure.

    python3 eval/activations_real.py NAME=RECORDS.jsonl [NAME=RECORDS.jsonl ...]

Reads the JSON-lines records of face-fit or face-fit-dlib (each record with "landmarks",
the 68 input points, and "blendshapes", the activations by name; records without either,
such as frames without a face or refused fits, are skipped) and prints, per set of records,
Pearson's r of each activation against the landmark measure it should follow, every
measure divided by the outer-eye distance (points 36-45, 0-based, so that the face's size
drops out):

  jawOpen                 inner-lip gap: mean distance of the pairs 61-67, 62-66, 63-65
  eyeBlinkLeft / Right    eyelid gap of the person's left eye (43-47, 44-46) / right eye
                          (37-41, 38-40); a blink closes it, so r is expected negative
  mouthSmileLeft / Right  mouth width 48-54
  mouthSmile (mean)       the mean of mouthSmileLeft and mouthSmileRight, same width

`make eval-real` makes the records (Megamind.avi through face-fit-dlib, the repository's
real landmark sets through face-fit) and runs this. Needs numpy.
"""

import json
import sys

import numpy as np

INNER_LIP = ((61, 67), (62, 66), (63, 65))
LEFT_LID = ((43, 47), (44, 46))   # the person's left eye (image right)
RIGHT_LID = ((37, 41), (38, 40))
EYE_CORNERS = (36, 45)
MOUTH_CORNERS = (48, 54)

# (activation, measure, expected sign of r)
ROWS = (
    ("jawOpen", "inner-lip gap", +1),
    ("eyeBlinkLeft", "left eyelid gap", -1),
    ("eyeBlinkRight", "right eyelid gap", -1),
    ("mouthSmileLeft", "mouth width", +1),
    ("mouthSmileRight", "mouth width", +1),
    ("mouthSmile (mean)", "mouth width", +1),
)


def read_records(path):
    """The records of one file: JSON lines, or one JSON array."""
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    if text.lstrip().startswith("["):
        return json.loads(text)
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def _pair_distance(points, pairs):
    return np.mean([np.linalg.norm(points[:, a] - points[:, b], axis=1) for a, b in pairs],
                   axis=0)


def measures(records):
    """(activations by name, measures by name) over the usable records, as arrays."""
    points, shapes = [], []
    for r in records:
        landmarks, blendshapes = r.get("landmarks"), r.get("blendshapes")
        if not isinstance(landmarks, list) or len(landmarks) != 136 or not blendshapes:
            continue
        points.append(np.asarray(landmarks, dtype=float).reshape(68, 2))
        shapes.append(blendshapes)
    if not points:
        return {}, {}, 0
    p = np.stack(points)
    eyes = _pair_distance(p, (EYE_CORNERS,))
    m = {
        "inner-lip gap": _pair_distance(p, INNER_LIP) / eyes,
        "left eyelid gap": _pair_distance(p, LEFT_LID) / eyes,
        "right eyelid gap": _pair_distance(p, RIGHT_LID) / eyes,
        "mouth width": _pair_distance(p, (MOUTH_CORNERS,)) / eyes,
    }
    a = {name: np.array([float(s.get(name) or 0.0) for s in shapes])
         for name in ("jawOpen", "eyeBlinkLeft", "eyeBlinkRight", "mouthSmileLeft",
                      "mouthSmileRight")}
    a["mouthSmile (mean)"] = 0.5 * (a["mouthSmileLeft"] + a["mouthSmileRight"])
    return a, m, len(points)


def correlation(x, y):
    """Pearson's r, NaN when either does not vary."""
    if len(x) < 2 or np.std(x) == 0.0 or np.std(y) == 0.0:
        return float("nan")
    return float(np.corrcoef(x, y)[0, 1])


def main(argv):
    sets = []
    for arg in argv:
        name, _, path = arg.rpartition("=")
        sets.append((name or path, path))
    if not sets:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    print("| activation | measure (/ eye distance) | expected sign | " +
          " | ".join("%s r" % name for name, _ in sets) + " |")
    print("|---|---|---|" + "---|" * len(sets))
    found = []
    for _, path in sets:
        found.append(measures(read_records(path)))
    for activation, measure, sign in ROWS:
        cells = []
        for a, m, n in found:
            cells.append("%.2f" % correlation(a[activation], m[measure]) if n else "-")
        print("| %s | %s | %s | %s |" % (activation, measure, "+" if sign > 0 else "-",
                                         " | ".join(cells)))
    print("faces: " + ", ".join("%s %d" % (name, n) for (name, _), (_, _, n) in zip(sets, found)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

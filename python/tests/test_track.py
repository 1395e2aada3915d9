"""Tests of face_fit.track, host_path and records_to_columns with the build's face-fit-dlib
(FACE_FIT_DLIB_HOST); skipped when the build has no host."""

import contextlib
import csv
import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import face_fit
from face_fit import _track

HOST = os.environ.get("FACE_FIT_DLIB_HOST")
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                        "data")
CLIP = os.path.join(EXAMPLES, "megamind_3s.mp4")
PHOTO = os.path.join(EXAMPLES, "astronaut.png")


@contextlib.contextmanager
def environment(**values):
    saved = {k: os.environ.get(k) for k in values}
    os.environ.update({k: v for k, v in values.items() if v is not None})
    for k, v in values.items():
        if v is None:
            os.environ.pop(k, None)
    try:
        yield
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


@contextlib.contextmanager
def working_folder(path):
    saved = os.getcwd()
    os.chdir(path)
    try:
        yield
    finally:
        os.chdir(saved)


class HostLookup(unittest.TestCase):

    def test_missing_host_says_how_to_get_one(self):
        with environment(FACE_FIT_DLIB_HOST=None, PATH=""):
            if os.path.exists(os.path.join(os.path.dirname(face_fit.__file__),
                                           "face-fit-dlib")):
                self.skipTest("this package carries a host")
            with self.assertRaises(face_fit.HostNotFoundError) as caught:
                face_fit.host_path()
            self.assertIn("libdlib-dev", str(caught.exception))
            self.assertIn("FACE_FIT_DLIB_HOST", str(caught.exception))
            with self.assertRaises(FileNotFoundError):  # raised before anything runs
                face_fit.track(PHOTO)
        with environment(FACE_FIT_DLIB_HOST="/nonexistent/face-fit-dlib"):
            with self.assertRaises(face_fit.HostNotFoundError) as caught:
                face_fit.host_path()
            self.assertIn("/nonexistent/face-fit-dlib", str(caught.exception))

    def test_arguments_are_checked_before_the_host_runs(self):
        with environment(FACE_FIT_DLIB_HOST=HOST or "/bin/true"):
            for source, options, error in ((PHOTO, {"landmark_set": "jaw"}, ValueError),
                                           (PHOTO, {"neutral_after": -1}, ValueError),
                                           (PHOTO, {"neutral_after": 2.5}, ValueError),
                                           (True, {}, TypeError), ([], {}, ValueError),
                                           (-1, {}, ValueError)):
                with self.subTest(source=source, options=options):
                    with self.assertRaises(error):
                        face_fit.track(source, **options)
        self.assertEqual(_track._inputs([0, "-", "-a.png", "a.png"]),
                         ["camera:0", "-", os.path.join(".", "-a.png"), "a.png"])


@unittest.skipUnless(HOST, "the build has no face-fit-dlib (FACE_FIT_DLIB_HOST unset)")
class Track(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.env = environment(FACE_FIT_DLIB_HOST=HOST)
        self.env.__enter__()
        self.addCleanup(self.env.__exit__, None, None, None)

    def host_records(self, *args):
        """The host's own JSON lines for the arguments."""
        out = subprocess.run([HOST, "--no-progress", "--no-annotate"] + list(args),
                             capture_output=True, check=True, text=True).stdout
        return [json.loads(line) for line in out.splitlines()]

    def test_video_records_are_the_hosts(self):
        records = list(face_fit.track(CLIP, max_frames=24, smooth=True, focal_length=400,
                                      neutral_after=5))
        expected = [r for r in self.host_records("--max-frames", "24", "--smooth",
                                                 "--focal", "400", "--neutral-after", "5",
                                                 CLIP)
                    if r["track"] is not None]
        self.assertGreater(len(expected), 15)
        self.assertEqual(len(records), len(expected))
        for r, e in zip(records, expected):
            self.assertIsInstance(r, face_fit.FrameRecord)
            self.assertEqual((r.frame, r.track, r.status, r.timestamp_ms),
                             (e["frame"], e["track"], e["status"], e["timestamp_ms"]))
            self.assertTrue(r.ok)
            self.assertEqual((r.camera_yaw, r.distance, r.quality, r.yaw),
                             (e["camera_yaw"], e["distance"], e["quality"], e["yaw"]))
            self.assertEqual(list(r.box), e["box"])
            self.assertEqual(r.detection_score, e["detection_score"])
            self.assertEqual(r.used_ids, tuple(e["used"]))
            self.assertEqual(r.smoothed, e["smoothed"])
            self.assertFalse(r.focal_assumed)
            self.assertEqual(r.focal_length, 400)
            self.assertEqual(r.expression_names, tuple(e["expression"]))
            self.assertEqual(r.blendshapes, e["blendshapes"])
            self.assertEqual(r.expression_by_name, e["expression"])
            self.assertEqual([tuple(p) for p in r.fitted][30],
                             tuple(e["fitted"][60:62]))
            self.assertEqual(r.shape_names, tuple(e["shape"]))
            self.assertEqual(list(r.shape), list(e["shape"].values()))
            self.assertEqual(list(r.shape_sd), list(e["shape_sd"].values()))
            self.assertEqual(r.has_neutral, e["has_neutral"])
            if e["has_neutral"]:
                self.assertEqual(r.relative_yaw, e["relative_yaw"])
            else:
                self.assertTrue(math.isnan(r.relative_yaw))
        self.assertEqual([r.has_neutral for r in records[:5]], [False] * 5)
        self.assertTrue(records[-1].has_neutral)
        frames = [r.frame for r in records]
        self.assertEqual(frames, sorted(frames))

        columns = face_fit.records_to_columns(records, points=True)
        self.assertEqual({len(v) for v in columns.values()}, {len(records)})
        self.assertEqual(list(columns["frame"]), [float(f) for f in frames])
        self.assertEqual(list(columns["camera_yaw"]), [r.camera_yaw for r in records])
        self.assertEqual(list(columns["box_right"]), [e["box"][2] for e in expected])
        self.assertEqual(list(columns["x30"]), [e["fitted"][60] for e in expected])
        self.assertEqual(sum(n.startswith("expression_") for n in columns), 29)
        self.assertEqual(list(columns["blendshape_jawOpen"]),
                         [e["blendshapes"]["jawOpen"] for e in expected])
        self.assertEqual(list(columns["status"]), ["ok"] * len(records))
        self.assertEqual(list(columns["has_neutral"]), [r.has_neutral for r in records])
        self.assertEqual(list(columns["shape_jaw_depth"]),
                         [e["shape"]["jaw_depth"] for e in expected])
        self.assertEqual(repr(list(columns["relative_yaw"])),
                         repr([r.relative_yaw for r in records]))

    def test_to_a_file_writes_the_hosts_table(self):
        table = os.path.join(self.tmp.name, "poses.csv")
        self.assertEqual(face_fit.track(CLIP, max_frames=10, to=table), table)
        with open(table, newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([int(r["frame"]) for r in rows], list(range(10)))
        faces = [r for r in rows if r["status"] == "ok"]
        streamed = list(face_fit.track(CLIP, max_frames=10))
        self.assertEqual([float(r["camera_yaw"]) for r in faces],
                         [r.camera_yaw for r in streamed])
        lines = os.path.join(self.tmp.name, "poses.jsonl")
        face_fit.track(CLIP, max_frames=3, to=lines)
        with open(lines) as f:
            self.assertEqual([json.loads(line)["frame"] for line in f], [0, 1, 2])

    def test_photo_pictures_only_where_asked_and_odd_names(self):
        shutil.copy(PHOTO, os.path.join(self.tmp.name, "-photo.png"))
        pictures = os.path.join(self.tmp.name, "pictures")
        os.mkdir(pictures)
        with working_folder(self.tmp.name):
            (record,) = list(face_fit.track("-photo.png"))
            self.assertEqual(sorted(os.listdir(".")), ["-photo.png", "pictures"])
            list(face_fit.track(["-photo.png"], annotate_dir=pictures))
        self.assertEqual(os.listdir(pictures), ["-photo_fit.png"])
        self.assertIsNone(record.timestamp_ms)
        self.assertGreater(record.detection_score, 0)
        self.assertGreater(record.quality, face_fit.QUALITY_THRESHOLD)
        self.assertIsNone(record.shape3d)
        self.assertTrue(math.isfinite(record.camera_pitch))
        self.assertIn("track 0", repr(record))

    def test_failures_and_early_stop(self):
        with self.assertRaises(face_fit.HostError) as caught:
            list(face_fit.track(os.path.join(self.tmp.name, "missing.png")))
        self.assertEqual(caught.exception.returncode, 1)
        self.assertIn("missing.png", str(caught.exception))
        records = face_fit.track(CLIP)
        next(records)
        process = records.gi_frame.f_locals["process"]
        records.close()  # the host is stopped, not left running
        self.assertIsNotNone(process.returncode)


if __name__ == "__main__":
    unittest.main()

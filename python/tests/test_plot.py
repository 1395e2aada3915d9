"""Tests of python3 -m face_fit.plot on records shaped like face-fit's and face-fit-dlib's."""

import contextlib
import io
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

WITHOUT_NUMPY = bool(os.environ.get("FACE_FIT_TEST_WITHOUT_NUMPY"))
try:
    import matplotlib  # noqa: F401
except ImportError:
    matplotlib = None

from face_fit import plot


def cli_records(source, count):
    """face-fit: one record per frame of a file, no track and no time."""
    return [{"source": source, "frame": i, "width": 640, "height": 480,
             "yaw": 2.0 * i, "pitch": -1.0, "roll": 0.5 * i, "error": 0.4,
             "residual": 0.02, "quality": 0.9} for i in range(count)]


def host_records():
    """face-fit-dlib on a video: two tracks, a frame without a face, a refused face,
    a record without camera fields, and the host's time stamps."""
    records = []
    for i in range(6):
        t = 40.0 * i
        if i == 2:
            records.append({"source": "clip.mp4", "frame": i, "timestamp_ms": t, "faces": 0,
                            "face": None, "track": None, "status": "no face"})
            continue
        records.append({"source": "clip.mp4", "frame": i, "timestamp_ms": t, "faces": 2,
                        "face": 0, "track": 0, "yaw": 10.0 + i, "pitch": 1.0, "roll": 2.0,
                        "camera_yaw": 12.0 + i, "camera_pitch": 0.0, "camera_roll": 2.0,
                        "distance": 600.0 + i, "quality": 0.95, "scale": 0.0006,
                        "smoothed": {"yaw": 11.0, "camera_yaw": 13.0,
                                     "translation": [0.0, 300.0, 400.0]}})
        face = {"source": "clip.mp4", "frame": i, "timestamp_ms": t, "faces": 2, "face": 1,
                "track": 1, "status": "ok", "yaw": -5.0, "pitch": 3.0, "roll": None}
        if i == 4:
            face.update(status="degenerate landmarks", yaw=None, pitch=None)
        records.append(face)
    return records


def write_lines(path, records, tail=""):
    with open(path, "w") as f:
        for r in records:
            f.write(json.dumps(r) + "\n")
        f.write(tail)


@unittest.skipIf(WITHOUT_NUMPY or matplotlib is None, "matplotlib (and numpy) not available")
class Plot(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_series_per_track_over_time_with_gaps(self):
        write_lines(self.path("host.jsonl"), host_records(), tail='{"source": "clip.mp4", "fr')
        warnings = []
        records = plot.read_records([self.path("host.jsonl")], warnings.append)
        self.assertEqual(len(warnings), 1)
        self.assertIn("host.jsonl:12", warnings[0])
        self.assertEqual(plot.default_frame(records), "camera")
        self.assertEqual(plot.default_frame(cli_records("a", 2)), "line-of-sight")
        tracks, label = plot.series(records, frame="camera")
        self.assertEqual(label, "time (s)")
        self.assertEqual(sorted(tracks), ["track 0", "track 1"])
        self.assertEqual(tracks["track 0"]["x"], [0.0, 0.04, 0.12, 0.16, 0.2])
        self.assertEqual(tracks["track 0"]["distance"], [600.0, 601.0, 603.0, 604.0, 605.0])
        self.assertTrue(all(math.isnan(v) for v in tracks["track 1"]["distance"]))
        one = plot.series(records, frame="line-of-sight")[0]["track 1"]
        self.assertTrue(math.isnan(one["yaw"][3]) and one["yaw"][2] == -5.0)
        self.assertTrue(all(math.isnan(v) for v in one["roll"]))
        # Smoothed: every quantity the host smooths (the distance from its translation);
        # the quality stays per frame.
        camera, _ = plot.series(records, frame="camera", smoothed=True)
        self.assertEqual(camera["track 0"]["camera_yaw"], [13.0] * 5)
        self.assertEqual(camera["track 0"]["distance"], [500.0] * 5)
        self.assertEqual(camera["track 0"]["quality"], [0.95] * 5)
        self.assertTrue(math.isnan(camera["track 1"]["camera_yaw"][0]))
        # Line of sight: its angles with the scale, never the camera-frame distance.
        sight, _ = plot.series(records, frame="line-of-sight")
        self.assertEqual(sorted(sight["track 0"]), ["pitch", "quality", "roll", "scale", "x",
                                                    "yaw"])
        self.assertEqual(sight["track 0"]["yaw"][:2], [10.0, 11.0])

    def test_face_fit_records_one_line_per_file_over_frames(self):
        write_lines(self.path("a.jsonl"), cli_records("a.json", 5))
        with open(self.path("b.json"), "w") as f:
            json.dump(cli_records("dir/b.json", 3), f)  # a JSON array is read too
        records = plot.read_records([self.path("a.jsonl"), self.path("b.json")])
        tracks, label = plot.series(records)
        self.assertEqual(label, "frame")
        self.assertEqual(sorted(tracks), ["1: a.json", "2: b.json"])
        self.assertEqual(tracks["2: b.json"]["x"], [0.0, 1.0, 2.0])
        _, label = plot.series(records, x_axis="index")
        self.assertEqual(label, "record")
        # Single frames of several files all have frame 0: spread out in input order.
        singles = plot.read_records([self.path("a.jsonl")])[:1] * 3
        tracks, label = plot.series([dict(r, source="f%d" % i) for i, r in enumerate(singles)])
        self.assertEqual(label, "record")
        self.assertEqual([t["x"] for t in tracks.values()], [[0.0], [1.0], [2.0]])

    def test_csv_records_give_the_same_series(self):
        records = host_records()
        names = ["source", "frame", "timestamp_ms", "faces", "face", "track", "status", "yaw",
                 "pitch", "roll", "camera_yaw", "distance", "quality", "smoothed_yaw",
                 "smoothed_camera_yaw", "smoothed_translation_x", "smoothed_translation_y",
                 "smoothed_translation_z"]
        with open(self.path("host.csv"), "w") as f:
            f.write(",".join(names) + "\n")
            for r in records:
                inner = r.get("smoothed") or {}
                moved = dict(zip(("x", "y", "z"), inner.get("translation", (None,) * 3)))
                r = dict(r, smoothed_yaw=inner.get("yaw"),
                         smoothed_camera_yaw=inner.get("camera_yaw"),
                         **{"smoothed_translation_" + k: v for k, v in moved.items()})
                f.write(",".join("" if r.get(n) is None else str(r[n]) for n in names) + "\n")
        write_lines(self.path("host.jsonl"), records)
        for frame in plot.FRAMES:
            from_csv = plot.series(plot.read_records([self.path("host.csv")]), frame=frame,
                                   smoothed=True)
            from_json = plot.series(plot.read_records([self.path("host.jsonl")]), frame=frame,
                                    smoothed=True)
            self.assert_same_series(from_csv, from_json)

    def assert_same_series(self, from_csv, from_json):
        self.assertEqual(from_csv[1], from_json[1])
        self.assertEqual(sorted(from_csv[0]), sorted(from_json[0]))
        for track in from_json[0]:
            for name, values in from_json[0][track].items():
                self.assertEqual([repr(v) for v in from_csv[0][track][name]],
                                 [repr(v) for v in values], (track, name))

    def test_relative_pose_from_the_neutral_in_json_and_csv(self):
        # Records as the tools write them with --neutral-after 2: null before the neutral.
        records = [{"source": "a.json", "frame": i, "yaw": 5.0 + i, "pitch": 8.0,
                    "roll": 0.0, "quality": 0.9, "distance": 700.0,
                    "has_neutral": i >= 2,
                    "relative_yaw": float(i - 1) if i >= 2 else None,
                    "relative_pitch": 0.0 if i >= 2 else None,
                    "relative_roll": 0.0 if i >= 2 else None,
                    "shape": {"jaw_depth": 1.5}} for i in range(4)]
        write_lines(self.path("a.jsonl"), records)
        names = ["source", "frame", "yaw", "pitch", "roll", "quality", "distance",
                 "shape_jaw_depth", "has_neutral", "relative_yaw", "relative_pitch",
                 "relative_roll"]
        with open(self.path("a.csv"), "w") as f:
            f.write(",".join(names) + "\n")
            for r in records:
                cells = dict(r, shape_jaw_depth=1.5, has_neutral=int(r["has_neutral"]))
                f.write(",".join("" if cells[n] is None else str(cells[n]) for n in names)
                        + "\n")
        tracks = {}
        for name in ("a.jsonl", "a.csv"):
            tracks[name], _ = plot.series(plot.read_records([self.path(name)]),
                                          frame="relative")
            track = tracks[name]["a.json"]
            self.assertTrue(all(math.isnan(v) for v in track["relative_yaw"][:2]))
            self.assertEqual(track["relative_yaw"][2:], [1.0, 2.0])
        self.assert_same_series((tracks["a.csv"], ""), (tracks["a.jsonl"], ""))
        out = self.path("relative.png")
        self.assertEqual(plot.main([self.path("a.csv"), "--frame", "relative", "-o", out]), 0)
        self.assertTrue(os.path.getsize(out) > 0)

    def test_track_colours_stay_distinct(self):
        for count in (1, 2, 10, 11, 40):
            colours = plot.track_colours(count)
            self.assertEqual(len(set(colours)), count, count)

    def test_missing_matplotlib_is_told_apart_from_a_broken_one(self):
        missing = ImportError("No module named 'matplotlib'", name="matplotlib")
        with unittest.mock.patch("importlib.util.find_spec", return_value=None):
            text = plot._import_error_text(missing)
        self.assertIn("not installed for " + sys.executable, text)
        broken = ImportError("numpy.core.multiarray failed to import", name="numpy")
        text = plot._import_error_text(broken)
        self.assertIn("is installed for " + sys.executable, text)
        self.assertIn("could not be imported: numpy.core.multiarray", text)

    def test_command_line_writes_the_picture(self):
        write_lines(self.path("host.jsonl"), host_records())
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(plot.__file__)))
        for name, signature, options in (("pose.png", b"\x89PNG", ["--smoothed"]),
                                         ("pose.svg", b"<?xml", ["--frame", "line-of-sight"])):
            proc = subprocess.run([sys.executable, "-m", "face_fit.plot",
                                   self.path("host.jsonl"), "-o", self.path(name)] + options,
                                  env=env, capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertIn("2 track(s), 10 records", proc.stdout)
            with open(self.path(name), "rb") as f:
                self.assertTrue(f.read(8).startswith(signature))

    def test_blendshapes_per_frame_and_smoothed(self):
        records = cli_records("a.json", 4)
        for i, r in enumerate(records):
            r["blendshapes"] = {"jawOpen": 0.25 * i, "eyeBlinkLeft": 0.1}
            r["smoothed"] = {"blendshapes": {"jawOpen": 0.5, "eyeBlinkLeft": 0.0}}
        write_lines(self.path("a.jsonl"), records)
        records = plot.read_records([self.path("a.jsonl")])
        tracks, _ = plot.series(records, blendshapes=["jawOpen"])
        track = tracks["a.json"]
        self.assertEqual(track["blendshape:jawOpen"], [0.0, 0.25, 0.5, 0.75])
        self.assertNotIn("yaw", track)
        smoothed, _ = plot.series(records, smoothed=True, blendshapes=["jawOpen"])
        self.assertEqual(smoothed["a.json"]["blendshape:jawOpen"], [0.5] * 4)
        self.assertEqual(plot.main([self.path("a.jsonl"), "-o", self.path("b.png"),
                                    "--blendshapes", "jawOpen,eyeBlinkLeft"]), 0)
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            self.assertEqual(plot.main([self.path("a.jsonl"), "-o", self.path("c.png"),
                                        "--blendshapes", "jawOpen,noSuchName"]), 1)
        self.assertIn("noSuchName", errors.getvalue())

    def test_nothing_to_plot_and_unreadable_files_fail_clearly(self):
        write_lines(self.path("faceless.jsonl"),
                    [r for r in host_records() if r.get("track") is None])
        write_lines(self.path("host.jsonl"), host_records())
        cases = [
            ([self.path("faceless.jsonl"), "-o", self.path("x.png")], "no records of a face"),
            ([self.path("missing.jsonl"), "-o", self.path("x.png")], "missing.jsonl"),
            ([self.path("host.jsonl"), "-o", self.path("no/dir/x.png")], "no/dir/x.png"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                errors = io.StringIO()
                with contextlib.redirect_stderr(errors):
                    self.assertEqual(plot.main(argv), 1)
                self.assertIn(message, errors.getvalue())

    def test_damaged_and_hostile_input_gives_a_message_not_a_traceback(self):
        write_lines(self.path("host.jsonl"), host_records())
        with open(self.path("random.bin"), "wb") as f:
            f.write(bytes((k * 7919 + 13) % 256 for k in range(20000)))
        with open(self.path("deep.json"), "w") as f:
            f.write("[" * 100000 + "\n")
        with open(self.path("deep_line.jsonl"), "w") as f:
            f.write('{"a": ' * 50000 + "\n")
        write_lines(self.path("huge.jsonl"), [{"track": 0, "frame": 1, "yaw": 10 ** 400}])
        write_lines(self.path("no_pose.jsonl"), [{"track": 0, "frame": k} for k in range(3)])
        with open(self.path("other.csv"), "w") as f:
            f.write("name,value\na,1\n")
        cases = [
            ("random.bin", "neither JSON records nor the tools' CSV"),
            ("deep.json", "no records of a face"),
            ("deep_line.jsonl", "not a JSON record, skipped"),
            ("huge.jsonl", "pose to plot"),
            ("no_pose.jsonl", "pose to plot"),
            ("other.csv", "no yaw, pitch, roll columns"),
            ("missing\x1b[2J.jsonl", "missing\\x1b[2J.jsonl: No such file"),
        ]
        for name, message in cases:
            with self.subTest(name):
                errors = io.StringIO()
                with contextlib.redirect_stderr(errors):
                    self.assertEqual(plot.main([self.path(name), "-o", self.path("x.png")]), 1)
                self.assertIn(message, errors.getvalue())
                self.assertTrue(errors.getvalue().startswith("face_fit.plot: "))
                self.assertNotIn("\x1b", errors.getvalue())
                self.assertFalse(os.path.exists(self.path("x.png")))

    def test_the_file_written_is_reported_and_records_are_read_as_a_stream(self):
        records = host_records()
        for r in records:
            r["landmarks"] = [1.5] * 136
        write_lines(self.path("host.jsonl"), records)
        kept = plot.read_records([self.path("host.jsonl")], keep=plot._PLOTTED)
        self.assertEqual(len(kept), len(records))
        self.assertTrue(all("landmarks" not in r and "status" not in r for r in kept))
        self.assertEqual(plot.series(kept), plot.series(plot.read_records(
            [self.path("host.jsonl")])))
        # Standard input, and a name without an extension: matplotlib writes NAME.png.
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(plot.__file__)))
        with open(self.path("host.jsonl")) as stdin:
            proc = subprocess.run([sys.executable, "-m", "face_fit.plot", "-", "-o",
                                   self.path("pose")], stdin=stdin, env=env,
                                  capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, "%s.png: 2 track(s), 10 records\n" % self.path("pose"))
        self.assertTrue(os.path.exists(self.path("pose.png")))
        self.assertFalse(os.path.exists(self.path("pose")))


if __name__ == "__main__":
    unittest.main()

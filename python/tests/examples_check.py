"""Tests of examples/python: Dask over fit_many equals the serial run; the OpenCV video
example fits the host's detections; the host's records become a plot.

Environment (set by ctest): as test_face_fit.py, plus FACE_FIT_EXAMPLES_DIR and, when the
dlib host is built, FACE_FIT_DLIB_HOST.
"""

import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy

import face_fit

from test_face_fit import FRAMES

EXAMPLES = os.environ.get("FACE_FIT_EXAMPLES_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "python"))
IMAGE = os.path.join(EXAMPLES, "..", "data", "astronaut.png")
HOST = os.environ.get("FACE_FIT_DLIB_HOST")


def load_example(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(EXAMPLES, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def sequences(count=4, frames=12):
    """Sequences of the real landmark sets with a little deterministic jitter."""
    rng = numpy.random.default_rng(17)
    out = []
    for s in range(count):
        _, width, height, landmarks = FRAMES[s % len(FRAMES)]
        base = numpy.array(landmarks, dtype=numpy.float64).reshape(68, 2)
        jitter = rng.normal(0.0, 0.6, size=(frames, 68, 2))
        out.append(((base + jitter).astype(numpy.float32), width, height))
    return out


def run(args, **kwargs):
    return subprocess.run([sys.executable] + args, capture_output=True, text=True, **kwargs)


class DaskExample(unittest.TestCase):

    def test_local_cluster_of_two_workers_equals_the_serial_run(self):
        try:
            from distributed import Client, LocalCluster
        except ImportError:
            self.skipTest("dask's distributed is not installed")
        example = load_example("dask_fit_many")
        data = sequences()
        options = {"landmark_set": "auto", "iterations": 2}
        with LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            batches = example.fit_sequences(client, data, **options)
            workers = client.run(os.getpid)
        self.assertEqual(len(workers), 2)
        self.assertEqual(len(batches), len(data))
        for i, ((landmarks, width, height), batch) in enumerate(zip(data, batches)):
            serial = face_fit.fit_many(landmarks, width, height, **options)
            with self.subTest(sequence=i):
                self.assertTrue(numpy.all(batch.ok))
                for name in ("rotation", "camera_rotation", "translation", "fitted",
                             "expression", "identity", "quality", "weights", "rvec"):
                    numpy.testing.assert_array_equal(getattr(batch, name),
                                                     getattr(serial, name), err_msg=name)

    def test_reads_sequences_per_file_and_track(self):
        example = load_example("dask_fit_many")
        _, width, height, landmarks = FRAMES[0]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "host.jsonl")
            with open(path, "w") as f:
                for frame in range(3):
                    for track in (0, 1):
                        f.write(json.dumps({"frame": frame, "track": track, "width": width,
                                            "height": height, "landmarks": landmarks}) + "\n")
                    f.write(json.dumps({"frame": frame, "track": None, "faces": 0}) + "\n")
                f.write('{"frame": 3, "tr')
            found = example.read_sequences([path])
        self.assertEqual([(name.endswith("track 0"), lm.shape) for name, lm, _, _ in found],
                         [(True, (3, 136)), (False, (3, 136))])


class VideoExample(unittest.TestCase):

    def test_fits_the_host_s_detections_of_a_video(self):
        try:
            import cv2
        except ImportError:
            self.skipTest("OpenCV's python3-opencv is not installed")
        image = cv2.imread(IMAGE)
        self.assertIsNotNone(image, IMAGE)
        name, width, height, landmarks = [f for f in FRAMES if f[0].startswith("astronaut")][0]
        self.assertEqual(image.shape[:2], (height, width))
        with tempfile.TemporaryDirectory() as tmp:
            video = os.path.join(tmp, "still.avi")
            writer = cv2.VideoWriter(video, cv2.VideoWriter_fourcc(*"MJPG"), 10.0,
                                     (width, height))
            for _ in range(6):
                writer.write(image)
            writer.release()
            records = os.path.join(tmp, "host.jsonl")
            with open(records, "w") as f:
                for frame in range(6):
                    if frame == 2:  # the host's record of a frame without a face
                        f.write(json.dumps({"frame": frame, "faces": 0, "track": None}) + "\n")
                        continue
                    f.write(json.dumps({"frame": frame, "track": 0, "width": width,
                                        "height": height, "landmarks": landmarks}) + "\n")
            out_video = os.path.join(tmp, "fit.avi")
            out_records = os.path.join(tmp, "fit.jsonl")
            proc = run([os.path.join(EXAMPLES, "fit_video_with_host_detections.py"), video,
                        records, "-o", out_video, "--records", out_records, "--focal", "700"])
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertIn("6 frames, 5 faces fitted, 0 refused, 1 tracks", proc.stdout)
            with open(out_records) as f:
                fits = [json.loads(line) for line in f]
            capture = cv2.VideoCapture(out_video)
            count = 0
            while capture.read()[0]:
                count += 1
            capture.release()
        self.assertEqual(count, 6)
        self.assertEqual([r["frame"] for r in fits], [0, 1, 3, 4, 5])
        with face_fit.Fitter() as fitter:
            for record in fits:
                want = fitter.fit_frame(landmarks, width, height, focal_length=700)
                self.assertEqual(record["camera_yaw"], want.camera_yaw)
                self.assertEqual(record["quality"], want.quality)
                self.assertEqual(record["tvec"], want.tvec.tolist())


@unittest.skipUnless(HOST, "the dlib host is not built (FACE_FIT_DLIB_HOST)")
class PlotHostRecordsExample(unittest.TestCase):

    def test_the_host_s_records_of_a_photograph_become_a_plot(self):
        with tempfile.TemporaryDirectory() as tmp:
            picture = os.path.join(tmp, "pose.png")
            records = os.path.join(tmp, "records.jsonl")
            proc = run([os.path.join(EXAMPLES, "plot_host_records.py"), IMAGE, "-o", picture,
                        "--records", records, "--host", HOST], cwd=tmp)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertIn("1 track(s), 1 records", proc.stdout)
            with open(picture, "rb") as f:
                self.assertEqual(f.read(4), b"\x89PNG")
            self.assertEqual(sorted(os.listdir(tmp)), ["pose.png", "records.jsonl"])


if __name__ == "__main__":
    unittest.main()

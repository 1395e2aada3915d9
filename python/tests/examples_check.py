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

    def test_local_cluster_runs_each_video_as_a_single_run_would(self):
        try:
            from distributed import Client, LocalCluster
        except ImportError:
            self.skipTest("dask's distributed is not installed")
        if not HOST:
            self.skipTest("face-fit-dlib was not built")
        example = load_example("dask_fit_many")
        clip = os.path.join(EXAMPLES, "..", "data", "megamind_3s.mp4")
        extra = ("--max-frames", "12")
        with tempfile.TemporaryDirectory() as tmp:
            videos = []
            for name in ("first.mp4", "second.mp4", "broken.mp4"):
                videos.append(os.path.join(tmp, name))
                with open(clip, "rb") as src, open(videos[-1], "wb") as dst:
                    data = src.read()
                    dst.write(data if name != "broken.mp4" else b"not a video\n")
            out = os.path.join(tmp, "records")
            lines = []
            with LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                done = example.fit_videos(client, videos, out, host=HOST, extra=extra,
                                          report=lines.append)
                self.assertEqual(len(client.run(os.getpid)), 2)
                # Run again: the videos with records are left out, the broken one is tried.
                again = example.fit_videos(client, videos, out, host=HOST, extra=extra,
                                           report=lines.append)
            self.assertEqual({v: code for v, (code, _) in done.items()},
                             {videos[0]: 0, videos[1]: 0, videos[2]: 1})
            self.assertEqual(list(again), [videos[2]])
            self.assertEqual(len(lines), 4)
            for video in videos[:2]:
                single = os.path.join(tmp, "single.jsonl")
                r = subprocess.run([HOST, "--no-progress", "--output", single, *extra, video],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(single, "rb") as a, open(example.output_path(video, out), "rb") as b:
                    self.assertEqual(a.read(), b.read(), video)
            self.assertFalse(os.path.exists(example.output_path(videos[2], out)))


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

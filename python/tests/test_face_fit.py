"""Tests of the Python binding: the same numbers as the C interface, refusals, inputs, loading.

Environment (set by ctest): FACE_FIT_LIBRARY, FACE_FIT_C_REFERENCE (the c_reference program),
FACE_FIT_TEST_DATA_DIR (the landmark sets), FACE_FIT_EXPECTED_VERSION, and
FACE_FIT_TEST_WITHOUT_NUMPY=1 to run as if numpy were not installed.
"""

import glob
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest

if os.environ.get("FACE_FIT_TEST_WITHOUT_NUMPY"):
    sys.modules["numpy"] = None  # makes `import numpy` fail

import face_fit

try:
    import numpy
except ImportError:
    numpy = None

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)
DATA_DIR = os.environ.get("FACE_FIT_TEST_DATA_DIR",
                          os.path.join(PACKAGE_ROOT, "..", "tests", "data", "landmarks"))
C_REFERENCE = os.environ.get("FACE_FIT_C_REFERENCE")


def load_frames():
    frames = []
    for path in sorted(glob.glob(os.path.join(DATA_DIR, "*.json"))):
        with open(path) as f:
            d = json.load(f)
        frames.append((os.path.basename(path), d["width"], d["height"], d["landmarks"]))
    return frames


FRAMES = load_frames()


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def rows(points):
    """68 (x, y) float pairs from a result's numpy array or tuple."""
    if numpy is not None and isinstance(points, numpy.ndarray):
        return [tuple(r) for r in points.tolist()]
    return [tuple(r) for r in points]


def same(a, b):
    """Equal numbers, NaN equal to NaN."""
    return (math.isnan(a) and math.isnan(b)) or a == b


class CReference(object):
    """Runs commands through the C interface in a separate process; see c_reference.c."""

    def __init__(self, mode):
        self.mode = mode
        self.commands = []

    def init(self):
        self.commands.append("init")

    def clear(self):
        self.commands.append("clear")

    def fit(self, landmarks, width, height, iterations, all_landmarks):
        values = " ".join(float.hex(f32(v)) for v in landmarks)
        self.commands.append("fit %d %d %d %d %s" % (width, height, iterations,
                                                     1 if all_landmarks else 0, values))

    def run(self):
        """One entry per command: (rc,) or (rc, rotation, error, landmarks, frontal)."""
        out = subprocess.run([C_REFERENCE, self.mode], input="\n".join(self.commands) + "\n",
                             capture_output=True, text=True, check=True).stdout
        results = []
        for line in out.splitlines():
            fields = line.split()
            rc = int(fields[0])
            if len(fields) == 1:
                results.append((rc,))
                continue
            v = [float.fromhex(t) for t in fields[1:]]
            pairs = lambda s: [(s[2 * k], s[2 * k + 1]) for k in range(68)]
            results.append((rc, tuple(v[0:4]), v[4], pairs(v[5:141]), pairs(v[141:277])))
        return results


@unittest.skipUnless(C_REFERENCE, "FACE_FIT_C_REFERENCE is not set")
class MatchesTheCInterface(unittest.TestCase):
    """Every frame of the landmark sets, as one sequence (the identity carries over), gives
    bit-identical numbers through the binding and through the C functions."""

    SETTINGS = [(3, False), (0, True), (1, True), (-2, False)]

    def check_sequence(self, binding_fit, binding_clear, reference, iterations, all_landmarks):
        expected_results = []
        for i, (name, width, height, landmarks) in enumerate(FRAMES):
            if i == len(FRAMES) // 2:
                binding_clear()
                reference.clear()
            expected_results.append(binding_fit(landmarks, width, height, iterations,
                                                all_landmarks))
            reference.fit(landmarks, width, height, iterations, all_landmarks)
        c_results = [r for r in reference.run() if len(r) > 1]
        self.assertEqual(len(c_results), len(FRAMES))
        for (name, _, _, landmarks), got, want in zip(FRAMES, expected_results, c_results):
            with self.subTest(frame=name, iterations=iterations, all=all_landmarks):
                rc, rotation, error, c_landmarks, c_frontal = want
                self.assertEqual(rc, 0)
                self.assertEqual(got.rotation, rotation)
                self.assertEqual(got.error, error)
                self.assertEqual(rows(got.fitted), c_landmarks)
                frontal = rows(got.frontal)
                self.assertTrue(all(same(a, b) for p, q in zip(frontal, c_frontal)
                                    for a, b in zip(p, q)), "frontal points differ")
                used = tuple(k for k in range(68) if not math.isnan(c_frontal[k][0]))
                self.assertEqual(got.used_ids, used)
                self.assertEqual(len(used), 68 if all_landmarks else 60)
                # Finite where used; the unused landmarks keep the input.
                values = list(rotation) + [error] + [c for k in used
                                                     for c in frontal[k] + rows(got.fitted)[k]]
                self.assertTrue(all(math.isfinite(v) for v in values))
                for k in set(range(68)) - set(used):
                    self.assertEqual(rows(got.fitted)[k],
                                     (f32(landmarks[2 * k]), f32(landmarks[2 * k + 1])))
                self.assertEqual((got.yaw, got.pitch, got.roll),
                                 face_fit.yaw_pitch_roll(rotation))

    def test_fitter_matches_a_c_handle(self):
        for iterations, all_landmarks in self.SETTINGS:
            reference = CReference("handle")
            reference.init()
            with face_fit.Fitter() as fitter:
                self.check_sequence(lambda *a: fitter.fit(*a), fitter.clear, reference,
                                    iterations, all_landmarks)

    def test_module_functions_match_the_c_process_wide_fitter(self):
        for iterations, all_landmarks in self.SETTINGS:
            # Both processes start from a ready fitter with the mean face.
            face_fit.fit_initial()
            face_fit.fit_clear()
            reference = CReference("global")
            reference.init()
            reference.clear()
            self.check_sequence(face_fit.fit, face_fit.fit_clear, reference,
                                iterations, all_landmarks)


class Refusals(unittest.TestCase):
    GOOD = FRAMES[0]

    def bad_frames(self):
        name, width, height, landmarks = self.GOOD
        with_nan = list(landmarks)
        with_nan[2 * 30] = math.nan
        with_inf = list(landmarks)
        with_inf[2 * 40 + 1] = math.inf
        return [
            ("non-finite landmark", with_nan, width, height, "landmark.*30.*not finite"),
            ("infinite landmark", with_inf, width, height, "landmark.*40.*not finite"),
            ("zero width", landmarks, 0, height, "not positive"),
            ("negative height", landmarks, width, -3, "not positive"),
        ]

    def test_refused_frame_raises_and_leaves_the_fitter_as_it_was(self):
        _, width, height, first = self.GOOD
        _, width2, height2, second = FRAMES[1]
        with face_fit.Fitter() as clean:
            clean.fit(first, width, height)
            want = clean.fit(second, width2, height2)
        for case, landmarks, w, h, message in self.bad_frames():
            with self.subTest(case), face_fit.Fitter() as fitter:
                fitter.fit(first, width, height)
                given = list(landmarks)
                with self.assertRaisesRegex(ValueError, message):
                    fitter.fit(landmarks, w, h)
                self.assertTrue(all(same(a, b) for a, b in zip(given, landmarks)))
                got = fitter.fit(second, width2, height2)
                self.assertEqual(got.rotation, want.rotation)
                self.assertEqual(got.error, want.error)
                self.assertEqual(rows(got.fitted), rows(want.fitted))

    def test_wrong_arguments_are_rejected_before_the_call(self):
        _, width, height, landmarks = self.GOOD
        pairs = [landmarks[i:i + 2] for i in range(0, 136, 2)]
        cases = [
            ("135 numbers", landmarks[:135], width, 3, ValueError),
            ("67 pairs", pairs[:67], width, 3, ValueError),
            ("triples", [p + [0] for p in pairs], width, 3, ValueError),
            ("fractional width", landmarks, width + 0.5, 3, ValueError),
            ("bool width", landmarks, True, 3, TypeError),
            ("width beyond int32", landmarks, 2 ** 31, 3, ValueError),
            ("iterations beyond int32", landmarks, width, -2 ** 31 - 1, ValueError),
        ]
        with face_fit.Fitter() as fitter:
            for case, points, w, iterations, error in cases:
                with self.subTest(case), self.assertRaises(error):
                    fitter.fit(points, w, height, iterations)

    def test_closed_fitter_refuses(self):
        fitter = face_fit.Fitter()
        with fitter:
            self.assertFalse(fitter.closed)
        self.assertTrue(fitter.closed)
        fitter.close()  # a second close is harmless
        _, width, height, landmarks = self.GOOD
        for call in (lambda: fitter.fit(landmarks, width, height), fitter.clear,
                     fitter.initial):
            with self.assertRaisesRegex(ValueError, "closed"):
                call()


class Inputs(unittest.TestCase):

    def test_landmark_layouts_give_the_same_result(self):
        name, width, height, flat = FRAMES[2]
        layouts = [("flat list", list(flat)), ("tuple", tuple(flat)),
                   ("pairs", [(flat[i], flat[i + 1]) for i in range(0, 136, 2)]),
                   ("iterator", iter(flat))]
        if numpy is not None:
            layouts += [("numpy 68x2", numpy.array(flat).reshape(68, 2)),
                        ("numpy float32 flat", numpy.array(flat, dtype=numpy.float32))]
        results = []
        for layout, landmarks in layouts:
            with face_fit.Fitter() as fitter:
                results.append((layout, fitter.fit(landmarks, width, height)))
        first = results[0][1]
        for layout, result in results[1:]:
            with self.subTest(layout):
                self.assertEqual(result.rotation, first.rotation)
                self.assertEqual(rows(result.fitted), rows(first.fitted))

    def test_result_types_follow_numpy_availability(self):
        _, width, height, landmarks = FRAMES[0]
        with face_fit.Fitter() as fitter:
            result = fitter.fit(landmarks, width, height)
        blocked = bool(os.environ.get("FACE_FIT_TEST_WITHOUT_NUMPY"))
        self.assertEqual(numpy is None, blocked or numpy is None)
        if numpy is not None:
            self.assertIsInstance(result.fitted, numpy.ndarray)
            self.assertEqual(result.frontal.shape, (68, 2))
        else:
            self.assertIsInstance(result.fitted, tuple)
            self.assertEqual(len(result.frontal), 68)


def quaternion_product(a, b):
    aw, ax, ay, az = a
    bw, bx, by, bz = b
    return (aw * bw - ax * bx - ay * by - az * bz, aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx, aw * bz + ax * by - ay * bx + az * bw)


def axis_quaternion(axis, degrees):
    half = math.radians(degrees) / 2
    q = [math.cos(half), 0.0, 0.0, 0.0]
    q["xyz".index(axis) + 1] = math.sin(half)
    return tuple(q)


class YawPitchRoll(unittest.TestCase):

    def test_angles_of_composed_rotations(self):
        # R = Ry(yaw) Rx(pitch) Rz(roll)
        for yaw, pitch, roll in [(0, 0, 0), (30, 0, 0), (0, -20, 0), (0, 0, 10),
                                 (25, -15, 8), (-60, 35, -120), (170, 5, 0)]:
            q = quaternion_product(axis_quaternion("y", yaw),
                                   quaternion_product(axis_quaternion("x", pitch),
                                                      axis_quaternion("z", roll)))
            with self.subTest(yaw=yaw, pitch=pitch, roll=roll):
                for got, want in zip(face_fit.yaw_pitch_roll(q), (yaw, pitch, roll)):
                    self.assertAlmostEqual(got, want, places=9)

    def test_pitch_stays_defined_at_rounding_beyond_ninety_degrees(self):
        s = math.sqrt(0.5) * (1 + 1e-7)  # |R12| slightly above 1 from rounding
        self.assertAlmostEqual(face_fit.yaw_pitch_roll((s, s, 0.0, 0.0))[1], 90.0, places=3)


def run_python(code, env, cwd=PACKAGE_ROOT):
    """Runs code in a fresh interpreter; `python -c` imports from cwd first."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, cwd=cwd,
                          capture_output=True, text=True)


class Loading(unittest.TestCase):

    def env_without_library(self, **extra):
        env = dict(os.environ)
        env.pop("FACE_FIT_LIBRARY", None)
        env.pop("LD_LIBRARY_PATH", None)
        env.update(extra)
        return env

    def test_version(self):
        self.assertRegex(face_fit.version(), r"^\d+\.\d+\.\d+$")
        expected = os.environ.get("FACE_FIT_EXPECTED_VERSION")
        if expected:
            self.assertEqual(face_fit.version(), expected)
            self.assertEqual(face_fit.__version__, expected)  # the source tree's

    def test_explicit_path_that_does_not_load_is_reported(self):
        env = dict(os.environ, FACE_FIT_LIBRARY="/nonexistent/libface_fit.so.0")
        proc = run_python("""
            import face_fit
            try:
                face_fit.version()
            except face_fit.LibraryNotFoundError as e:
                print(e)
        """, env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("/nonexistent/libface_fit.so.0 (FACE_FIT_LIBRARY)", proc.stdout)

    def test_found_beside_the_package_and_else_reports_what_was_tried(self):
        library = face_fit.library_path()
        with tempfile.TemporaryDirectory() as root:
            package = os.path.join(root, "face_fit")
            shutil.copytree(os.path.join(PACKAGE_ROOT, "face_fit"), package,
                            ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
            env = self.env_without_library(PYTHONPATH=root)
            code = """
                import face_fit
                try:
                    print(face_fit.library_path())
                except face_fit.LibraryNotFoundError as e:
                    print("not found:", e)
            """
            proc = run_python(code, env, cwd=root)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            if not proc.stdout.startswith("not found:"):
                self.skipTest("a face_fit library is installed system-wide: " + proc.stdout)
            beside = os.path.join(package, "libface_fit.so.0")
            self.assertIn(beside, proc.stdout)
            self.assertIn("libface_fit.so.0 (system loader)", proc.stdout)

            shutil.copy(library, beside)
            proc = run_python(code, env, cwd=root)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stdout.strip(), beside)

    def test_process_wide_fitter_refuses_before_fit_initial(self):
        _, width, height, landmarks = FRAMES[0]
        proc = run_python("""
            import face_fit
            try:
                face_fit.fit_clear()
            except RuntimeError as e:
                print("clear:", e)
            try:
                face_fit.fit(%r, %d, %d)
            except ValueError as e:
                print("fit:", e)
        """ % (landmarks, width, height), dict(os.environ))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertRegex(proc.stdout, r"clear: .*fit_initial\(\)")
        self.assertRegex(proc.stdout, r"fit: .*not ready.*fit_initial\(\)")


if __name__ == "__main__":
    unittest.main()

"""Tests of the full fit in the binding: the C structs' layout, fields equal to the C
interface's, the library's own refusal reasons, argument types, and fit_many.

Environment as test_face_fit.py (FACE_FIT_C_REFERENCE is the c_reference program).
"""

import ctypes
import math
import os
import subprocess
import sys
import unittest

if os.environ.get("FACE_FIT_TEST_WITHOUT_NUMPY"):
    sys.modules["numpy"] = None  # makes `import numpy` fail

import face_fit
from face_fit import _native

from test_face_fit import C_REFERENCE, FRAMES, f32, same

try:
    import numpy
except ImportError:
    numpy = None


def flat(value):
    """A field as a flat list of floats (numpy arrays, nested tuples, bools, numbers)."""
    if numpy is not None and isinstance(value, numpy.ndarray):
        value = value.tolist()
    if isinstance(value, (list, tuple)):
        return [v for item in value for v in flat(item)]
    return [float(value)]


def all_same(a, b):
    return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))


def c_layout():
    out = subprocess.run([C_REFERENCE, "layout"], capture_output=True, text=True,
                         check=True).stdout
    return dict(line.split(" ", 1) for line in out.splitlines())


@unittest.skipUnless(C_REFERENCE, "FACE_FIT_C_REFERENCE is not set")
class StructLayout(unittest.TestCase):
    """The ctypes structs and constants are the header's, as the C compiler lays them out."""

    def test_every_field_has_the_offset_and_size_of_the_header(self):
        layout = c_layout()
        for struct, name in ((_native.Options, "face_fit_options"),
                             (_native.Result, "face_fit_result")):
            fields = [f[0] for f in struct._fields_]
            c_fields = [key.split(".", 1)[1] for key in layout if key.startswith(name + ".")]
            with self.subTest(struct=name):
                self.assertEqual(fields, c_fields)
                self.assertEqual(ctypes.sizeof(struct), int(layout[name]))
            for field in fields:
                with self.subTest(struct=name, field=field):
                    descriptor = getattr(struct, field)
                    self.assertEqual("%d %d" % (descriptor.offset, descriptor.size),
                                     layout["%s.%s" % (name, field)])

    def test_constants(self):
        layout = c_layout()
        self.assertEqual(face_fit.MAX_ITERATIONS, int(layout["FACE_FIT_MAX_ITERATIONS"]))
        self.assertEqual(face_fit.QUALITY_THRESHOLD,
                         float.fromhex(layout["FACE_FIT_QUALITY_THRESHOLD"]))
        self.assertEqual(_native.STATUS_NOT_READY, int(layout["FACE_FIT_NOT_READY"]))
        self.assertEqual(_native.BLENDSHAPE_COUNT, int(layout["FACE_FIT_BLENDSHAPE_COUNT"]))
        for k, name in enumerate(("AUTO", "VISIBLE_HALF", "ALL", "INNER")):
            self.assertEqual(int(layout["FACE_FIT_LANDMARKS_" + name]), k)
            self.assertEqual(face_fit.LANDMARK_SETS[k], name.lower().replace("_", "-"))


def c_frames(commands):
    """Runs frame/clear commands through c_reference on one handle; one dict per frame."""
    lines = ["init"] + commands
    out = subprocess.run([C_REFERENCE, "handle"], input="\n".join(lines) + "\n",
                         capture_output=True, text=True, check=True).stdout.splitlines()
    results = []
    for line, command in zip(out[1:], commands):
        if not command.startswith("frame"):
            continue
        fields = line.split()
        record = {"status": int(fields[0])}
        for token in fields[1:]:
            name, values = token.split(":")
            record[name] = [float.fromhex(v) for v in values.split(",")]
        results.append(record)
    return results


def frame_command(landmarks, width, height, iterations=3, landmark_set="auto", robust=True,
                  focal_length=None, principal_point=None, weights=None):
    hexes = lambda values: " ".join(float.hex(f32(v)) for v in values)
    pp = principal_point or (0, 0)
    parts = ["frame %d %d %d %d %d" % (width, height, iterations,
                                       face_fit.LANDMARK_SETS.index(landmark_set), robust),
             hexes([focal_length or 0]), "1" if principal_point else "0", hexes(pp),
             "1 " + hexes(weights) if weights is not None else "0", hexes(landmarks)]
    return " ".join(parts)


def with_missing(landmarks, ids):
    values = list(landmarks)
    for k in ids:
        values[2 * k] = values[2 * k + 1] = math.nan
    return values


MISSING = (3, 20, 33, 50, 61)
WEIGHTS = [0.0 if k in MISSING else 1.0 - 0.005 * k for k in range(68)]

# Option settings the sequence tests run through (the call's keyword arguments).
SETTINGS = [
    {},
    {"landmark_set": "visible-half", "robust": False, "iterations": 0},
    {"landmark_set": "all", "weights": WEIGHTS},
    {"landmark_set": "inner", "focal_length": 1500.0, "principal_point": (300.5, 250.25),
     "iterations": 5},
]


@unittest.skipUnless(C_REFERENCE, "FACE_FIT_C_REFERENCE is not set")
class MatchesTheCInterface(unittest.TestCase):
    """fit_frame's fields are the C result's, number for number, over a sequence."""

    def test_fields_equal_the_c_result(self):
        names = [f[0] for f in _native.Result._fields_
                 if f[0] not in ("struct_size", "status") and not f[0].startswith("reserved")]
        for settings in SETTINGS:
            frames = [(w, h, with_missing(lm, MISSING) if "weights" in settings else lm)
                      for _, w, h, lm in FRAMES]
            commands = [frame_command(lm, w, h, **settings) for w, h, lm in frames]
            commands.insert(len(commands) // 2, "clear")
            want = c_frames(commands)
            got = []
            with face_fit.Fitter() as fitter:
                for i, (w, h, lm) in enumerate(frames):
                    if i == len(frames) // 2:
                        fitter.clear()
                    got.append(fitter.fit_frame(lm, w, h, **settings))
            self.assertEqual(len(want), len(got))
            for (name, _, _, _), g, c in zip(FRAMES, got, want):
                with self.subTest(frame=name, **{k: str(v)[:20] for k, v in settings.items()}):
                    self.assertEqual(c["status"], 0)
                    self.assertEqual(g.status, 0)
                    for field in names:
                        value = getattr(g, field)
                        if field == "landmark_set":
                            value = face_fit.LANDMARK_SETS.index(value)
                        elif field == "blendshapes":
                            value = [value[n] for n in face_fit.blendshape_names()]
                        self.assertTrue(all_same(flat(value), c[field]), field)
                    self.assertEqual(g.used_ids, tuple(k for k in range(68) if g.used[k]))
                    if "rvec" in c:
                        self.assertEqual(flat(g.rvec), c["rvec"])
                        self.assertEqual(flat(g.tvec), c["tvec"])
                    else:
                        self.assertIsNone(g.rvec)
                    self.assertEqual(len(g.expression_names), 29)
                    self.assertEqual(len(flat(g.shape3d)), 204)

    def test_activations_and_expression_by_name(self):
        names = face_fit.blendshape_names()
        self.assertEqual(len(names), _native.BLENDSHAPE_COUNT)
        self.assertEqual(len(set(names)), len(names))
        self.assertIn("jawOpen", names)
        _, w, h, lm = FRAMES[0]
        with face_fit.Fitter() as fitter:
            with self.assertRaises(face_fit.FitRefusedError):
                fitter.set_neutral_expression()  # no frame yet
            r = fitter.fit_frame(lm, w, h)
            self.assertEqual(list(r.blendshapes), list(names))
            self.assertTrue(all(0.0 <= v <= 1.0 for v in r.blendshapes.values()))
            self.assertEqual(r.expression_by_name["jaw_drop"], flat(r.expression)[0])
            fitter.set_neutral_expression()
            again = fitter.fit_frame(lm, w, h)
            # The same landmarks again: only the points not in use (fitted, not observed)
            # move with the identity the frame refines.
            self.assertLess(max(again.blendshapes.values()), 0.05)
            fitter.clear()
            with self.assertRaises(face_fit.FitRefusedError):
                fitter.set_neutral_expression()

    def test_expression_names_are_the_library_s(self):
        names = face_fit.expression_names()
        self.assertEqual(len(names), 29)
        self.assertEqual(len(set(names)), 29)
        self.assertTrue(all(n and n.isascii() for n in names))
        lib = _native.library()
        self.assertEqual(names[0], lib.face_fit_expression_name(0).decode())


class ReproducesFit(unittest.TestCase):
    """fit_frame with the visible half and no robust weights is fit, over a sequence."""

    def test_visible_half_without_robust_weights_equals_fit(self):
        for iterations in (0, 3):
            with face_fit.Fitter() as a, face_fit.Fitter() as b:
                for name, width, height, landmarks in FRAMES:
                    with self.subTest(frame=name, iterations=iterations):
                        old = a.fit(landmarks, width, height, iterations)
                        new = b.fit_frame(landmarks, width, height, iterations=iterations,
                                          landmark_set="visible-half", robust=False)
                        self.assertEqual(new.rotation, old.rotation)
                        self.assertEqual(new.error, old.error)
                        self.assertEqual(new.used_ids, old.used_ids)
                        for k in old.used_ids:
                            self.assertEqual(flat(new.fitted[k]), flat(old.fitted[k]))
                            self.assertEqual(flat(new.frontal[k]), flat(old.frontal[k]))
                        # The same definition, in float (library) and double (binding).
                        self.assertAlmostEqual(old.residual, new.residual, delta=1e-6)


def refused_kinds():
    """(case, call arguments) of frames the library refuses."""
    _, width, height, landmarks = FRAMES[0]
    nan_in_use = list(landmarks)
    nan_in_use[2 * 30] = math.nan
    one_point = [landmarks[0], landmarks[1]] * 68
    return [
        ("non-finite landmark", (nan_in_use, width, height), {}),
        ("zero width", (landmarks, 0, height), {}),
        ("negative height", (landmarks, width, -1), {}),
        ("all landmarks at one point", (one_point, width, height), {}),
        ("weight above 1", (landmarks, width, height), {"weights": [1.5] * 68}),
        ("all landmarks missing", (landmarks, width, height), {"weights": [0] * 68}),
    ]


class Refusals(unittest.TestCase):

    def test_refusal_carries_the_library_s_reason_and_leaves_the_fitter(self):
        _, w1, h1, first = FRAMES[0]
        _, w2, h2, second = FRAMES[1]
        with face_fit.Fitter() as clean:
            clean.fit_frame(first, w1, h1)
            want = clean.fit_frame(second, w2, h2)
        for case, args, options in refused_kinds():
            with self.subTest(case), face_fit.Fitter() as fitter:
                fitter.fit_frame(first, w1, h1)
                with self.assertRaises(face_fit.FitRefusedError) as caught:
                    fitter.fit_frame(*args, **options)
                e = caught.exception
                self.assertIsInstance(e, ValueError)
                self.assertNotEqual(e.status, 0)
                self.assertEqual(e.reason, face_fit.status_text(e.status))
                self.assertIn(e.reason, str(e))
                self.assertNotEqual(e.reason, "unknown status")
                got = fitter.fit_frame(second, w2, h2)
                self.assertEqual(got.rotation, want.rotation)
                self.assertTrue(all_same(flat(got.fitted), flat(want.fitted)))
                self.assertTrue(all_same(flat(got.identity), flat(want.identity)))


class Arguments(unittest.TestCase):
    """Arguments that are refused before the library is called, by fit and fit_frame."""

    def calls(self, fitter):
        return [("fit", fitter.fit), ("fit_frame", fitter.fit_frame)]

    def test_inputs_that_are_not_real_numbers_are_refused_with_type_error(self):
        name, width, height, landmarks = FRAMES[0]
        digits = "".join(str(int(v) % 10) for v in landmarks)
        cases = [
            ("bytes", bytes(int(v) % 256 for v in landmarks), width, height),
            ("bytearray", bytearray(int(v) % 256 for v in landmarks), width, height),
            ("set", set(range(136)), width, height),
            ("string of digits", digits, width, height),
            ("numeric strings", [str(v) for v in landmarks], width, height),
            ("complex numbers", [complex(v, 0) for v in landmarks], width, height),
            ("pairs as strings", ["%02d" % (k % 100) for k in range(68)], width, height),
            ("bools", [True] * 136, width, height),
            ("None", None, width, height),
            ("width True", landmarks, True, height),
            ("height as string", landmarks, width, str(height)),
            ("complex width", landmarks, complex(width, 0), height),
        ]
        if numpy is not None:
            array = numpy.array(landmarks)
            cases += [
                ("complex array", array.astype(complex), width, height),
                ("masked array", numpy.ma.masked_less(array, 0), width, height),
                ("array of strings", array.astype(str), width, height),
                ("object array", array.astype(object), width, height),
                ("bool array", array > 100, width, height),
                ("numpy bool width", landmarks, numpy.bool_(True), height),
            ]
        with face_fit.Fitter() as fitter:
            for case, points, w, h in cases:
                for call_name, call in self.calls(fitter):
                    with self.subTest(case, call=call_name), self.assertRaises(TypeError):
                        call(points, w, h)

    def test_sizes_accept_integral_floats_only(self):
        name, width, height, landmarks = FRAMES[0]
        sizes = [float(width), width + 0.0]
        if numpy is not None:
            sizes += [numpy.float64(width), numpy.int32(width), numpy.float32(width)]
        with face_fit.Fitter() as reference:
            want = reference.fit(landmarks, width, height)
        for w in sizes:
            with self.subTest(width=repr(w)), face_fit.Fitter() as fitter:
                self.assertEqual(fitter.fit(landmarks, w, float(height)).rotation,
                                 want.rotation)
        with face_fit.Fitter() as fitter:
            for w in (width + 0.5, math.nan, math.inf, 2.0 ** 31):
                for call_name, call in self.calls(fitter):
                    with self.subTest(width=w, call=call_name), self.assertRaises(ValueError):
                        call(landmarks, w, height)

    def test_iterations_above_the_maximum_are_refused_with_a_clear_message(self):
        _, width, height, landmarks = FRAMES[0]
        with face_fit.Fitter() as fitter:
            for call_name, call in self.calls(fitter):
                for iterations in (face_fit.MAX_ITERATIONS + 1, 2 ** 31 - 1):
                    with self.subTest(call=call_name, iterations=iterations):
                        with self.assertRaisesRegex(ValueError, "maximum of 100"):
                            call(landmarks, width, height, iterations=iterations)
                with self.subTest(call=call_name), self.assertRaises(TypeError):
                    call(landmarks, width, height, iterations=True)
            with self.assertRaisesRegex(ValueError, "below 0"):
                fitter.fit_frame(landmarks, width, height, iterations=-1)
            with self.assertRaisesRegex(ValueError, "landmark_set"):
                fitter.fit_frame(landmarks, width, height, landmark_set="jaw")
            for bad in (["1"] * 68, [1.0] * 67, {"a": 1}):
                with self.assertRaises((TypeError, ValueError)):
                    fitter.fit_frame(landmarks, width, height, weights=bad)
            with self.assertRaises(TypeError):
                fitter.fit_frame(landmarks, width, height, focal_length="800")


    def test_flags_are_true_or_false_and_nothing_else(self):
        _, width, height, landmarks = FRAMES[0]
        bad = ["no", "false", "", None, 0, 1, 0.0, [], [True]]
        good = [True, False]
        if numpy is not None:
            bad.append(numpy.array([True]))
            good += [numpy.bool_(True), numpy.bool_(False)]
        with face_fit.Fitter() as fitter:
            calls = [("fit_frame robust", lambda v: fitter.fit_frame(landmarks, width, height,
                                                                     robust=v)),
                     ("fit all_landmarks", lambda v: fitter.fit(landmarks, width, height,
                                                                all_landmarks=v))]
            if numpy is not None:
                calls.append(("fit_many robust", lambda v: face_fit.fit_many(
                    [landmarks], width, height, robust=v)))
            for call_name, call in calls:
                for value in bad:
                    with self.subTest(call=call_name, value=repr(value)):
                        with self.assertRaisesRegex(TypeError, "must be True or False"):
                            call(value)
                for value in good:
                    with self.subTest(call=call_name, value=repr(value)):
                        call(value)
        with face_fit.Fitter() as a, face_fit.Fitter() as b:
            # numpy's False is False, not a true object.
            off = numpy.bool_(False) if numpy is not None else False
            self.assertEqual(tuple(a.fit_frame(landmarks, width, height, robust=False).rotation),
                             tuple(b.fit_frame(landmarks, width, height, robust=off).rotation))


class OpenCVInterop(unittest.TestCase):
    """rvec and tvec put the fitted 3D shape where the landmarks are, through OpenCV."""

    def test_projected_shape_lands_on_the_landmarks(self):
        try:
            import cv2
        except ImportError:
            cv2 = None
        if numpy is None or cv2 is None:
            self.skipTest("numpy and OpenCV's python3-opencv are needed")
        for name, width, height, landmarks in FRAMES:
            for focal in (None, 1.5 * width):
                with self.subTest(frame=name, focal=focal), face_fit.Fitter() as fitter:
                    r = fitter.fit_frame(landmarks, width, height, focal_length=focal)
                    camera = numpy.array([[r.focal_length, 0, r.principal_point[0]],
                                          [0, r.focal_length, r.principal_point[1]],
                                          [0, 0, 1]])
                    projected, _ = cv2.projectPoints(r.shape3d, r.rvec, r.tvec, camera, None)
                    points = numpy.array(landmarks).reshape(68, 2)
                    eye = numpy.linalg.norm(points[45] - points[36])
                    rms = numpy.sqrt(((projected.reshape(68, 2) - points) ** 2).sum(1).mean())
                    self.assertLess(rms / eye, 0.1)
                    self.assertAlmostEqual(numpy.linalg.norm(r.tvec), r.distance, delta=0.01)
                    self.assertEqual(r.focal_assumed, focal is None)


def sequence_frames():
    """The landmark sets as one sequence, with a refused frame in the middle."""
    frames = [lm for _, _, _, lm in FRAMES]
    frames.insert(4, [frames[0][0], frames[0][1]] * 68)  # all at one point: refused
    return frames


class FitMany(unittest.TestCase):
    """fit_many equals a loop over fit_frame on one fitter."""

    WIDTH, HEIGHT = 640, 480

    def loop(self, frames, reset, **options):
        results = []
        with face_fit.Fitter() as fitter:
            for i, landmarks in enumerate(frames):
                if reset:
                    fitter.clear()
                weights = options.get("weights")
                if weights is not None and not face_fit._inputs.is_real(weights[0]):
                    options = dict(options, weights=weights[i])
                try:
                    results.append(fitter.fit_frame(landmarks, self.WIDTH, self.HEIGHT,
                                                    **options))
                except face_fit.FitRefusedError as e:
                    results.append(e.status)
        return results

    def check(self, batch, loop):
        self.assertEqual(len(batch), len(loop))
        names = [f[0] for f in _native.Result._fields_
                 if f[0] not in ("struct_size", "status", "blendshapes")
                 and not f[0].startswith("reserved")] + ["rvec", "tvec"]
        for i, want in enumerate(loop):
            with self.subTest(frame=i):
                if isinstance(want, int):
                    self.assertEqual(batch.status[i], want)
                    self.assertFalse(batch.ok[i])
                    for name in ("fitted", "rotation", "error", "rvec"):
                        value = getattr(batch, name)[i]  # NaN, or None without numpy
                        self.assertTrue(value is None or all(math.isnan(v) for v in flat(value)))
                    continue
                self.assertEqual(batch.status[i], 0)
                self.assertTrue(batch.ok[i])
                for name in names:
                    got, expected = getattr(batch, name)[i], getattr(want, name)
                    if expected is None:
                        self.assertTrue(got is None or all(math.isnan(v) for v in flat(got)))
                        continue
                    if name == "landmark_set":
                        self.assertEqual(got, expected)
                        continue
                    self.assertTrue(all_same(flat(got), flat(expected)), name)
                self.assertEqual(tuple(flat(batch.angles[i])), (want.yaw, want.pitch, want.roll))
        self.assertEqual(tuple(batch.expression_names), face_fit.expression_names())
        self.assertEqual(tuple(batch.blendshape_names), face_fit.blendshape_names())
        for i, want in enumerate(loop):
            if not isinstance(want, int):
                row = [want.blendshapes[n] for n in batch.blendshape_names]
                self.assertTrue(all_same(flat(batch.blendshapes[i]), row))
                self.assertEqual(batch.blendshape("jawOpen")[i], want.blendshapes["jawOpen"])
                self.assertEqual(batch.expression_column("jaw_drop")[i],
                                 want.expression_by_name["jaw_drop"])

    def test_sequence_and_independent_frames_equal_the_loop(self):
        frames = sequence_frames()
        for reset in (False, True):
            with self.subTest(reset=reset):
                batch = face_fit.fit_many(frames, float(self.WIDTH), float(self.HEIGHT),
                                          reset=reset)
                self.check(batch, self.loop(frames, reset))

    def test_options_and_per_frame_weights(self):
        frames = [with_missing(lm, MISSING) for lm in sequence_frames()]
        per_frame = [WEIGHTS] * len(frames)
        for weights in (WEIGHTS, per_frame):
            options = {"landmark_set": "all", "weights": weights, "focal_length": 900.0,
                       "principal_point": (320, 240), "iterations": 1}
            batch = face_fit.fit_many(frames, self.WIDTH, self.HEIGHT, **options)
            self.check(batch, self.loop(frames, False, **options))

    @unittest.skipIf(numpy is None, "numpy is not available")
    def test_array_layouts_and_shapes(self):
        frames = numpy.array([lm for _, _, _, lm in FRAMES])
        flat_batch = face_fit.fit_many(frames, self.WIDTH, self.HEIGHT)
        pairs_batch = face_fit.fit_many(frames.reshape(-1, 68, 2).astype(numpy.float32),
                                        numpy.float64(self.WIDTH), self.HEIGHT)
        n = len(frames)
        for name, shape in [("rotation", (n, 4)), ("angles", (n, 3)), ("error", (n,)),
                            ("residual", (n,)), ("quality", (n,)), ("fitted", (n, 68, 2)),
                            ("frontal", (n, 68, 2)), ("shape3d", (n, 68, 3)),
                            ("expression", (n, 29)), ("identity", (n, 60)),
                            ("used", (n, 68)), ("weights", (n, 68)),
                            ("translation", (n, 3)), ("rvec", (n, 3))]:
            with self.subTest(name):
                self.assertEqual(getattr(flat_batch, name).shape, shape)
                numpy.testing.assert_array_equal(getattr(flat_batch, name),
                                                 getattr(pairs_batch, name))
        for bad in (frames[:, :135], frames.reshape(-1, 34, 4), frames[0]):
            with self.assertRaises(ValueError):
                face_fit.fit_many(bad, self.WIDTH, self.HEIGHT)
        with self.assertRaises(TypeError):
            face_fit.fit_many(frames.astype(complex), self.WIDTH, self.HEIGHT)

    def test_fitter_method_continues_the_fitter_s_sequence(self):
        frames = [lm for _, _, _, lm in FRAMES]
        with face_fit.Fitter() as fitter:
            fitter.fit_frame(frames[0], self.WIDTH, self.HEIGHT)
            batch = fitter.fit_many(frames[1:], self.WIDTH, self.HEIGHT)
        self.check(batch, self._continued(frames))

    def _continued(self, frames):
        with face_fit.Fitter() as fitter:
            fitter.fit_frame(frames[0], self.WIDTH, self.HEIGHT)
            return [fitter.fit_frame(lm, self.WIDTH, self.HEIGHT) for lm in frames[1:]]


if __name__ == "__main__":
    unittest.main()

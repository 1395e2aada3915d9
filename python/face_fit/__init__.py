"""Python binding of face_fit: fits a sparse 3D morphable face model to 68 facial landmarks.

The binding uses only ctypes and the standard library; when numpy is importable, landmark
results are numpy arrays. The shared library is looked up, on first use, through the
FACE_FIT_LIBRARY environment variable (a path; when set, nothing else is tried), then beside
this package (libface_fit.so.0), then through the system loader.

Landmarks are the 68 points of the common 68-point scheme in image pixels (origin top left,
x right, y down), given as 68 (x, y) pairs or 136 numbers, e.g. a (68, 2) numpy array.

    import face_fit
    with face_fit.Fitter() as fitter:
        result = fitter.fit(landmarks, 640, 480)
        print(result.yaw, result.pitch, result.roll, result.error)

Fitter.fit is the library's fit, number for number. Fitter.fit_frame is the full fit: the
landmark set that holds still near frontal, robust weights, missing landmarks, a quality
figure, the fitted 3D shape and coefficients, and the pose in the camera frame with the
head's position. fit_many fits a whole sequence (an N x 68 x 2 array) into arrays.

From pixels: track(source) runs the detector host face-fit-dlib (host_path()) on images, a
folder, a video file or a camera and yields a FrameRecord per face per frame as they come;
records_to_columns turns them into columns for pandas.

A Fitter keeps its identity estimate from frame to frame until clear() is called; use one
per tracked face. The module functions fit_initial(), fit_clear() and fit() act on the
library's one process-wide fitter instead. Calls are serialised by a lock per fitter, so
threads may share one; different Fitter objects run in parallel.
"""

import ctypes
import math
import threading

from . import _frame, _inputs, _native
from ._batch import FrameBatch, fit_many_on
from ._frame import (FitRefusedError, FrameOptions, FrameResult, blendshape_names,
                     expression_names, fit_into, full_fit_library, new_result, shape_mode_names,
                     status_text)
from ._native import (MAX_ITERATIONS, QUALITY_THRESHOLD, LANDMARK_SETS, LibraryNotFoundError,
                      library_path)
from ._track import (FrameRecord, HostError, HostNotFoundError, host_path, records_to_columns,
                     track)

try:
    from ._version import __version__
except ImportError:  # not installed: __version__ is the source tree's (below)
    pass

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

__all__ = [
    "FitRefusedError", "Fitter", "FitResult", "FrameBatch", "FrameRecord", "FrameResult",
    "HostError", "HostNotFoundError", "LANDMARK_COUNT", "LANDMARK_SETS", "LibraryNotFoundError",
    "MAX_ITERATIONS", "QUALITY_THRESHOLD", "blendshape_names", "expression_names", "fit", "fit_clear",
    "fit_initial", "fit_many", "host_path", "library_path", "records_to_columns",
    "shape_mode_names",
    "status_text", "track", "version", "yaw_pitch_roll",
]

LANDMARK_COUNT = _native.LANDMARK_COUNT

_FloatBuffer = _native.ctypes.c_float * (2 * LANDMARK_COUNT)


def version():
    """The library's version string, "MAJOR.MINOR.PATCH"."""
    return _native.library().face_fit_version().decode("ascii")


if "__version__" not in globals():
    def _source_tree_version():
        """The project version of the source tree this package lies in, else the loaded
        library's; None when neither is known."""
        import os
        import re
        cmake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                             "CMakeLists.txt")
        try:
            with open(cmake) as f:
                match = re.search(r"project\(\s*face_fit\s+VERSION\s+([0-9.]+)", f.read())
            if match:
                return match.group(1)
        except OSError:
            pass
        try:
            return version()
        except OSError:  # LibraryNotFoundError included
            return None

    def __getattr__(name):
        if name == "__version__":
            value = _source_tree_version()
            if value is not None:
                return value
        raise AttributeError("module %r has no attribute %r" % (__name__, name))


def yaw_pitch_roll(rotation):
    """Yaw, pitch and roll in degrees of a unit quaternion (w, x, y, z).

    The angles decompose the rotation matrix R as R = Ry(yaw) Rx(pitch) Rz(roll). yaw > 0:
    the nose turns towards the image's right; pitch > 0: the nose turns down; roll > 0: the
    head tilts counter-clockwise as seen in the image.
    """
    w, x, y, z = (float(v) for v in rotation)
    r02, r22 = 2 * (x * z + w * y), 1 - 2 * (x * x + y * y)
    r12 = 2 * (y * z - w * x)
    r10, r11 = 2 * (x * y + w * z), 1 - 2 * (x * x + z * z)
    return (math.degrees(math.atan2(r02, r22)),
            math.degrees(math.asin(max(-1.0, min(1.0, -r12)))),
            math.degrees(math.atan2(r10, r11)))


class FitResult(object):
    """The result of one fitted frame.

    Attributes:
        rotation: head rotation, a unit quaternion (w, x, y, z), from model coordinates
            (x towards landmarks 9-16, y up, z towards the viewer) to view coordinates.
        yaw, pitch, roll: the rotation in degrees, see yaw_pitch_roll().
        error: mean squared residual per coordinate between the input and the fitted
            landmarks, in squared pixels.
        residual: sqrt(2 error) / |p45 - p36| of the input, the RMS point distance over
            the outer eye-corner distance (as the tools and the full fit report it).
        fitted: 68 x 2 fitted landmark positions; landmarks that were not used keep the
            input values (rounded to 32-bit floats).
        frontal: 68 x 2 positions of the fitted shape seen frontally (without the rotation)
            at the face's scale and position; NaN at the landmarks that were not used.
        used_ids: ascending tuple of the landmark numbers that took part in the fit.

    fitted and frontal are float64 numpy arrays of shape (68, 2) when numpy is available,
    else tuples of 68 (x, y) tuples. Every number is the library's 32-bit float result,
    widened exactly.
    """

    __slots__ = ("rotation", "yaw", "pitch", "roll", "error", "residual", "fitted", "frontal",
                 "used_ids")

    def __init__(self, rotation, error, fitted, frontal, used_ids, residual=math.nan):
        self.rotation = rotation
        self.yaw, self.pitch, self.roll = yaw_pitch_roll(rotation)
        self.error = error
        self.residual = residual
        self.fitted = fitted
        self.frontal = frontal
        self.used_ids = used_ids

    def __repr__(self):
        return ("FitResult(yaw=%.2f, pitch=%.2f, roll=%.2f, error=%.4g, %d landmarks used)"
                % (self.yaw, self.pitch, self.roll, self.error, len(self.used_ids)))


def _landmark_buffer(landmarks):
    """The landmarks as a fresh buffer of 136 floats; the caller's object is not modified."""
    return _FloatBuffer(*_inputs.landmark_values(landmarks, LANDMARK_COUNT))


def _residual(error, points):
    """sqrt(2 error) / |p45 - p36| of the input points, in double precision."""
    eyes = math.hypot(points[2 * 45] - points[2 * 36], points[2 * 45 + 1] - points[2 * 36 + 1])
    rms = math.sqrt(2.0 * error)
    if eyes == 0:
        return math.inf if rms > 0 else math.nan
    return rms / eyes


def _points(buffer):
    rows = [(buffer[2 * k], buffer[2 * k + 1]) for k in range(LANDMARK_COUNT)]
    if _np is not None:
        return _np.array(rows, dtype=_np.float64)
    return tuple(rows)


def _refusal(ready_known, width, height, buffer):
    """A ValueError for a frame fit refused: fit gives no reason, so this states only what
    is known about the call (fit_frame reports the library's own reason)."""
    facts = []
    if not ready_known:
        facts.append("the fitter is not ready (call fit_initial() first)")
    if width <= 0 or height <= 0:
        facts.append("the image size %d x %d is not positive" % (width, height))
    bad = [k for k in range(LANDMARK_COUNT)
           if not (math.isfinite(buffer[2 * k]) and math.isfinite(buffer[2 * k + 1]))]
    if bad:
        facts.append("landmark(s) %s not finite" % ", ".join(str(k) for k in bad))
    message = "face_fit refused the frame (fit gives no reason; fit_frame reports one)"
    if facts:
        message += "; in this call: " + "; ".join(facts)
    return ValueError(message)


def _fit(call, ready_known, landmarks, width, height, iterations, all_landmarks):
    width = _inputs.image_size("width", width)
    height = _inputs.image_size("height", height)
    iterations = _inputs.iterations(iterations, MAX_ITERATIONS)
    all_landmarks = _inputs.flag("all_landmarks", all_landmarks)
    points = _landmark_buffer(landmarks)
    given = _FloatBuffer.from_buffer_copy(points)
    frontal = _FloatBuffer(*([math.nan] * (2 * LANDMARK_COUNT)))
    rotation = (_native.ctypes.c_float * 4)()
    error = _native.ctypes.c_float()
    rc = call(rotation, frontal, _native.ctypes.byref(error), width, height, points,
              iterations, 1 if all_landmarks else 0)
    if rc != 0:
        return None, _refusal(ready_known, width, height, given)
    used = tuple(k for k in range(LANDMARK_COUNT) if not math.isnan(frontal[2 * k]))
    result = FitResult(tuple(rotation), error.value, _points(points), _points(frontal), used,
                       _residual(error.value, given))
    return result, None


class Fitter(object):
    """A fitter of its own (the library's handle API), ready to fit on creation.

    Use one per tracked face: the identity estimate carries over from frame to frame until
    clear(). Close it with close() or a with-block; it is also freed when collected.
    """

    def __init__(self):
        self._lib = _native.library()
        self._lock = threading.Lock()
        handle = self._lib.face_fit_create()
        if not handle:
            raise _frame.out_of_memory("face_fit_create could not make a fitter")
        self._handle = handle
        if self._lib.face_fit_initial(handle, None) != 0:
            self.close()
            raise _frame.out_of_memory("the model could not be built")

    @property
    def closed(self):
        """True once close() has freed the fitter."""
        return self._handle is None

    def _checked_handle(self):
        if self._handle is None:
            raise ValueError("the fitter is closed")
        return self._handle

    def fit(self, landmarks, width, height, iterations=3, all_landmarks=False):
        """Fits one frame and returns a FitResult.

        Args:
            landmarks: the 68 detected landmarks, 68 (x, y) pairs or 136 numbers; not
                modified.
            width, height: image size in pixels, positive integers (a float that holds an
                integer, as cv2.VideoCapture.get returns, is accepted).
            iterations: refinement iterations of identity and expression; 0 or less fits
                the expression only; at most MAX_ITERATIONS (100).
            all_landmarks: True to use all 68 landmarks; False to use 17..67 and the half of
                the jaw contour turned towards the camera (60 landmarks).

        Raises:
            ValueError: the frame was refused (the library's fit gives no reason: the
                message states what is known about the call), an argument is out of range
                or the landmarks have the wrong shape; the fitter is left as it was.
            TypeError: landmarks that are not real numbers, sizes or iterations that are
                not integers.
        """
        with self._lock:
            handle = self._checked_handle()
            result, refusal = _fit(
                lambda *args: self._lib.face_fit_fit(handle, *args), True,
                landmarks, width, height, iterations, all_landmarks)
        if refusal is not None:
            raise refusal
        return result

    def set_neutral(self, result_or_rotation=None):
        """Marks the person looking straight ahead (face_fit_set_neutral): later FrameResults
        carry their rotation relative to it (relative_rotation, relative_yaw, ...).

        Args:
            result_or_rotation: None for the last frame fit_frame fitted, a FrameResult
                (its rotation), or a quaternion (w, x, y, z).

        Raises:
            ValueError: no frame fitted yet (None), or a rotation that is zero or not finite.
        """
        handle = self._checked_handle()
        lib = full_fit_library()
        if result_or_rotation is None:
            pointer = None
        else:
            rotation = getattr(result_or_rotation, "rotation", result_or_rotation)
            values = _inputs.real_values(rotation, 4, "rotation")
            pointer = (ctypes.c_float * 4)(*values)
        status = lib.face_fit_set_neutral(handle, pointer)
        if status != _native.STATUS_OK:
            raise ValueError("set_neutral: %s" % status_text(status))

    def fit_frame(self, landmarks, width, height, *, iterations=3, landmark_set="auto",
                  weights=None, robust=True, focal_length=None, principal_point=None,
                  learn_shape=True, shape_forgetting=None, expression_stiffness=None):
        """The full fit of one frame (face_fit_fit_frame); returns a FrameResult.

        It shares this fitter's identity estimate with fit (clear() resets both).

        Args:
            landmarks: the 68 landmarks, 68 (x, y) pairs or 136 real numbers; not modified.
                A landmark whose weight is 0 is not read and may be NaN.
            width, height: image size in pixels (integers, or floats that hold integers).
            iterations: refinement iterations, 0 to MAX_ITERATIONS (100).
            landmark_set: "auto" (all 68, the far jaw side's contour fading out with
                |yaw|), "visible-half" (the set of fit), "all", "inner" (17-67) or
                "switch" (version 0.2's auto: the visible half beyond a yaw threshold).
            weights: None, or 68 weights in [0, 1]; 0 marks a missing landmark.
            robust: down-weight outlying landmarks.
            focal_length: the camera's focal length in pixels; None assumes the image
                width (the result's focal_assumed says so).
            principal_point: (x, y) in pixels; None is the image centre.
            learn_shape: learn the person's shape over the sequence (clear() forgets it).
            shape_forgetting: in (0, 1], how much of what earlier frames taught each
                frame keeps; None: the library's default (0.99).
            expression_stiffness: multiplier of the expression regularisation; None: the
                library's default (1).

        Raises:
            FitRefusedError (a ValueError): the library refused the frame; its message is
                the library's reason (face_fit_status_text) and the fitter is left as it
                was.
            MemoryError: the library ran out of memory (FACE_FIT_OUT_OF_MEMORY).
            ValueError, TypeError: arguments of the wrong shape, range or type (robust
                must be True or False).
            RuntimeError: the loaded library has no full fit.
        """
        options = FrameOptions(iterations, landmark_set, weights, robust, focal_length,
                               principal_point, learn_shape, shape_forgetting,
                               expression_stiffness)
        width = _inputs.image_size("width", width)
        height = _inputs.image_size("height", height)
        points = _landmark_buffer(landmarks)
        result = new_result()
        lib = full_fit_library()
        with self._lock:
            status = fit_into(lib, self._checked_handle(), options, points, width, height,
                              result)
        if status != _native.STATUS_OK:
            raise _frame.refusal(status)
        return FrameResult(lib, result)

    def fit_many(self, landmarks, width, height, *, reset=False, **options):
        """Fits N frames on this fitter (see face_fit.fit_many) and returns a FrameBatch.

        Without reset the frames are one sequence continuing this fitter's; with reset the
        fitter is cleared before every frame.
        """
        with self._lock:
            handle = self._checked_handle()
            return fit_many_on(self._lib, handle, landmarks, width, height, reset, options)

    def set_neutral_expression(self):
        """Takes the last frame fit_frame fitted as the person's neutral expression: later
        activations (FrameResult.blendshapes) are measured from it until clear().

        Raises:
            FitRefusedError: no frame was fitted since the fitter was cleared, or the last
                one was not plausible (quality below QUALITY_THRESHOLD); nothing changed.
            RuntimeError: the loaded library has no expression activations.
        """
        lib = full_fit_library()
        if not _native.has_activations(lib):
            raise RuntimeError("the loaded face_fit library has no expression activations")
        with self._lock:
            status = lib.face_fit_set_neutral_expression(self._checked_handle())
        if status != _native.STATUS_OK:
            raise FitRefusedError(status, status_text(status))

    def clear(self):
        """Resets the identity and expression to the mean face and drops the neutral
        expression set by set_neutral_expression: the next fit starts anew."""
        with self._lock:
            if self._lib.face_fit_clear(self._checked_handle()) != 0:
                raise _frame.out_of_memory("the fitter could not be cleared")

    def initial(self):
        """Rebuilds the model; keeps the coefficients fitted so far."""
        with self._lock:
            if self._lib.face_fit_initial(self._checked_handle(), None) != 0:
                raise _frame.out_of_memory("the model could not be built")

    def close(self):
        """Frees the fitter. Further calls raise ValueError; closing again does nothing."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._lib.face_fit_destroy(handle)

    def __enter__(self):
        self._checked_handle()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            if getattr(self, "_handle", None) is not None:
                self._lib.face_fit_destroy(self._handle)
                self._handle = None
        except Exception:  # the interpreter may be shutting down
            pass


# ---- the process-wide fitter --------------------------------------------------------------

_process_lock = threading.Lock()
_process_ready = False


def fit_initial():
    """Builds the model and makes the library's process-wide fitter ready.

    Calling it again rebuilds the model and keeps the coefficients fitted so far.
    Raises MemoryError when the model could not be built (out of memory).
    """
    global _process_ready
    lib = _native.library()
    with _process_lock:
        if lib.fit_initial(None) != 0:
            _process_ready = False
            raise _frame.out_of_memory("the model could not be built")
        _process_ready = True


def fit_clear():
    """Resets the process-wide fitter's identity and expression to the mean face.

    Raises RuntimeError when the fitter is not ready (fit_initial() has not succeeded).
    """
    lib = _native.library()
    with _process_lock:
        if lib.fit_clear() != 0:
            raise RuntimeError("the process-wide fitter is not ready: call fit_initial() first")


def fit(landmarks, width, height, iterations=3, all_landmarks=False):
    """Fits one frame on the process-wide fitter; arguments and result as Fitter.fit.

    Raises ValueError when the frame was refused, including when fit_initial() has not been
    called.
    """
    lib = _native.library()
    with _process_lock:
        result, refusal = _fit(lib.fit, _process_ready, landmarks, width, height,
                               iterations, all_landmarks)
    if refusal is not None:
        raise refusal
    return result


def fit_many(landmarks, width, height, *, reset=False, iterations=3, landmark_set="auto",
             weights=None, robust=True, focal_length=None, principal_point=None):
    """Fits N frames with the full fit on a fitter of their own and returns a FrameBatch.

    Args:
        landmarks: an N x 68 x 2 or N x 136 array (or nested sequences) of real numbers.
        width, height: the image size, for all frames (integers, or floats that hold
            integers, as cv2.VideoCapture.get returns).
        reset: False: the frames are one sequence of one face (the identity carries over
            and the "auto" landmark set keeps its hysteresis); True: independent frames
            (the fitter is cleared before each).
        weights: None, 68 weights for every frame, or N x 68.
        iterations, landmark_set, robust, focal_length, principal_point: as
            Fitter.fit_frame.

    A refused frame does not stop the batch: its status is the library's code (see
    status_text), ok is False and its numbers are NaN. The results are the same as a loop
    over Fitter.fit_frame on one Fitter (with clear() before each frame when reset).
    """
    with Fitter() as fitter:
        return fitter.fit_many(landmarks, width, height, reset=reset, iterations=iterations,
                               landmark_set=landmark_set, weights=weights, robust=robust,
                               focal_length=focal_length, principal_point=principal_point)

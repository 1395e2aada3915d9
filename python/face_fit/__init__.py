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

A Fitter keeps its identity estimate from frame to frame until clear() is called; use one
per tracked face. The module functions fit_initial(), fit_clear() and fit() act on the
library's one process-wide fitter instead. Calls are serialised by a lock per fitter, so
threads may share one; different Fitter objects run in parallel.
"""

import math
import operator
import threading

from . import _native
from ._native import LibraryNotFoundError, library_path

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

__all__ = [
    "Fitter", "FitResult", "LibraryNotFoundError", "LANDMARK_COUNT", "fit", "fit_clear",
    "fit_initial", "library_path", "version", "yaw_pitch_roll",
]

LANDMARK_COUNT = 68

_INT32_MIN, _INT32_MAX = -2 ** 31, 2 ** 31 - 1
_FloatBuffer = _native.ctypes.c_float * (2 * LANDMARK_COUNT)


def version():
    """The library's version string, "MAJOR.MINOR.PATCH"."""
    return _native.library().face_fit_version().decode("ascii")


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
        fitted: 68 x 2 fitted landmark positions; landmarks that were not used keep the
            input values (rounded to 32-bit floats).
        frontal: 68 x 2 positions of the fitted shape seen frontally (without the rotation)
            at the face's scale and position; NaN at the landmarks that were not used.
        used_ids: ascending tuple of the landmark numbers that took part in the fit.

    fitted and frontal are float64 numpy arrays of shape (68, 2) when numpy is available,
    else tuples of 68 (x, y) tuples. Every number is the library's 32-bit float result,
    widened exactly.
    """

    __slots__ = ("rotation", "yaw", "pitch", "roll", "error", "fitted", "frontal", "used_ids")

    def __init__(self, rotation, error, fitted, frontal, used_ids):
        self.rotation = rotation
        self.yaw, self.pitch, self.roll = yaw_pitch_roll(rotation)
        self.error = error
        self.fitted = fitted
        self.frontal = frontal
        self.used_ids = used_ids

    def __repr__(self):
        return ("FitResult(yaw=%.2f, pitch=%.2f, roll=%.2f, error=%.4g, %d landmarks used)"
                % (self.yaw, self.pitch, self.roll, self.error, len(self.used_ids)))


def _landmark_buffer(landmarks):
    """The landmarks as a fresh buffer of 136 floats; the caller's object is not modified."""
    shape_error = ValueError("landmarks must be 68 (x, y) pairs or 136 numbers")
    buffer = _FloatBuffer()
    if _np is not None and hasattr(landmarks, "__array__"):  # numpy arrays and the like
        array = _np.asarray(landmarks, dtype=_np.float64)
        if array.shape not in ((LANDMARK_COUNT, 2), (2 * LANDMARK_COUNT,)):
            raise shape_error
        values = array.ravel().tolist()
    else:
        items = list(landmarks)
        if len(items) == 2 * LANDMARK_COUNT:
            values = [float(v) for v in items]
        elif len(items) == LANDMARK_COUNT:
            values = []
            for point in items:
                try:
                    x, y = point
                except (TypeError, ValueError):
                    raise shape_error from None
                values += [float(x), float(y)]
        else:
            raise shape_error
    for i, v in enumerate(values):
        buffer[i] = v
    return buffer


def _int32(name, value):
    value = operator.index(value)  # TypeError for floats and other non-integers
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError("%s %d does not fit a 32-bit int" % (name, value))
    return value


def _points(buffer):
    rows = [(buffer[2 * k], buffer[2 * k + 1]) for k in range(LANDMARK_COUNT)]
    if _np is not None:
        return _np.array(rows, dtype=_np.float64)
    return tuple(rows)


def _refusal(ready_known, width, height, buffer):
    """A ValueError saying why the library may have refused the frame."""
    reasons = []
    if not ready_known:
        reasons.append("the fitter is not ready (call fit_initial() first)")
    if width <= 0 or height <= 0:
        reasons.append("the image size %d x %d is not positive" % (width, height))
    bad = [k for k in range(LANDMARK_COUNT)
           if not (math.isfinite(buffer[2 * k]) and math.isfinite(buffer[2 * k + 1]))]
    if bad:
        reasons.append("landmark(s) %s not finite" % ", ".join(str(k) for k in bad))
    if not reasons:
        reasons.append("the landmarks may be degenerate (for example all at one point), "
                       "so that the fit is not finite")
    return ValueError("face_fit refused the frame: " + "; ".join(reasons))


def _fit(call, ready_known, landmarks, width, height, iterations, all_landmarks):
    width = _int32("width", width)
    height = _int32("height", height)
    iterations = _int32("iterations", iterations)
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
    result = FitResult(tuple(rotation), error.value, _points(points), _points(frontal), used)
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
            raise MemoryError("face_fit_create could not allocate a fitter")
        self._handle = handle
        if self._lib.face_fit_initial(handle, None) != 0:
            self.close()
            raise RuntimeError("face_fit could not build its model")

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
            width, height: image size in pixels, positive integers.
            iterations: refinement iterations of identity and expression; 0 or less fits
                the expression only.
            all_landmarks: True to use all 68 landmarks; False to use 17..67 and the half of
                the jaw contour turned towards the camera (60 landmarks).

        Raises:
            ValueError: the frame was refused (non-positive image size, a landmark that is
                not finite, degenerate landmarks) or the landmarks have the wrong shape; the
                fitter is left as it was.
        """
        with self._lock:
            handle = self._checked_handle()
            result, refusal = _fit(
                lambda *args: self._lib.face_fit_fit(handle, *args), True,
                landmarks, width, height, iterations, all_landmarks)
        if refusal is not None:
            raise refusal
        return result

    def clear(self):
        """Resets the identity and expression to the mean face: the next fit starts anew."""
        with self._lock:
            if self._lib.face_fit_clear(self._checked_handle()) != 0:
                raise RuntimeError("face_fit_clear failed")

    def initial(self):
        """Rebuilds the model; keeps the coefficients fitted so far."""
        with self._lock:
            if self._lib.face_fit_initial(self._checked_handle(), None) != 0:
                raise RuntimeError("face_fit could not build its model")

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
    Raises RuntimeError when the model could not be built.
    """
    global _process_ready
    lib = _native.library()
    with _process_lock:
        if lib.fit_initial(None) != 0:
            _process_ready = False
            raise RuntimeError("face_fit could not build its model")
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

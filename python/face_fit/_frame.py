"""The full fit of one frame: options, the call, and its result as Python values."""

import ctypes

from . import _inputs, _native

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

N = _native.LANDMARK_COUNT
_FloatBuffer = ctypes.c_float * (2 * N)
_WeightBuffer = ctypes.c_float * N


class FitRefusedError(ValueError):
    """The library refused the frame; str() holds the library's own reason.

    Attributes:
        status: the library's status code (a face_fit_status value).
        reason: the library's text for it (face_fit_status_text).
    """

    def __init__(self, status, reason):
        ValueError.__init__(self, "face_fit refused the frame: %s (status %d)" % (reason, status))
        self.status = status
        self.reason = reason


def out_of_memory(what):
    """The error for a library call that failed for want of memory (a fitter that exists
    cannot fail to be made ready or cleared for any other reason)."""
    return MemoryError("face_fit: out of memory (%s)" % what)


def refusal(status):
    """The error for a status other than OK: MemoryError for FACE_FIT_OUT_OF_MEMORY, else
    FitRefusedError."""
    if status == _native.STATUS_OUT_OF_MEMORY:
        return out_of_memory("the frame could not be fitted")
    return FitRefusedError(status, status_text(status))


def full_fit_library():
    lib = _native.library()
    if not _native.has_full_fit(lib):
        raise RuntimeError("the loaded face_fit library (%s, version %s) has no full fit "
                           "(face_fit_fit_frame); it needs version 0.2 or later"
                           % (_native.library_path(), lib.face_fit_version().decode("ascii")))
    return lib


def status_text(status):
    """The library's short English text for a status code."""
    return full_fit_library().face_fit_status_text(int(status)).decode("utf-8", "replace")


_name_tables = {}


def _names_of(function, count):
    """The library's names 0..count-1 from face_fit_<function>(k), read once and kept."""
    if function not in _name_tables:
        read = getattr(full_fit_library(), function)
        names = []
        for k in range(count):
            name = read(k)
            names.append(name.decode("utf-8", "replace") if name is not None else "")
        _name_tables[function] = tuple(names)
    return _name_tables[function]


def expression_names():
    """The 29 expression components' names, index order (face_fit_expression_name)."""
    return _names_of("face_fit_expression_name", _native.EXPRESSION_COUNT)


def shape_mode_names():
    """The names of the shape modes the full fit learns, index order (face_fit_shape_mode_name)."""
    return _names_of("face_fit_shape_mode_name", _native.SHAPE_MODES)


def blendshape_names():
    """The names of the expression activations, index order (face_fit_blendshape_name):
    MediaPipe's blendshape names that 68 landmarks can observe, e.g. "jawOpen"."""
    if not _native.has_activations(full_fit_library()):
        raise RuntimeError("the loaded face_fit library has no expression activations "
                           "(face_fit_blendshape_name)")
    return _names_of("face_fit_blendshape_name", _native.BLENDSHAPE_COUNT)


class FrameOptions(object):
    """Checked options of fit_frame as the C struct, plus the buffers it points to."""

    def __init__(self, iterations=3, landmark_set="auto", weights=None, robust=True,
                 focal_length=None, principal_point=None, learn_shape=True,
                 shape_forgetting=None, expression_stiffness=None):
        lib = full_fit_library()
        options = _native.Options()
        status = lib.face_fit_default_options(ctypes.byref(options), ctypes.sizeof(options))
        if status != _native.STATUS_OK:
            raise RuntimeError("face_fit_default_options failed: %s" % status_text(status))
        options.iterations = _inputs.iterations(iterations, _native.MAX_ITERATIONS, minimum=0)
        if landmark_set not in _native.LANDMARK_SETS:
            raise ValueError("landmark_set must be one of %s, not %r"
                             % (", ".join(_native.LANDMARK_SETS), landmark_set))
        options.landmark_set = _native.LANDMARK_SETS.index(landmark_set)
        options.robust = 1 if _inputs.flag("robust", robust) else 0
        self.weights = None
        if weights is not None:
            self.weights = _WeightBuffer(*_inputs.real_values(weights, N, "weights"))
            options.weights = ctypes.cast(self.weights, ctypes.POINTER(ctypes.c_float))
        if focal_length is not None:
            options.focal_length = _inputs.real_number("focal_length", focal_length)
        if principal_point is not None:
            options.principal_point[:] = _inputs.real_values(principal_point, 2,
                                                             "principal_point")
            options.has_principal_point = 1
        options.learn_shape = 1 if learn_shape else 0
        if shape_forgetting is not None:
            value = _inputs.real_number("shape_forgetting", shape_forgetting)
            if not 0.0 < value <= 1.0:
                raise ValueError("shape_forgetting must be in (0, 1], not %r" % value)
            options.shape_forgetting = value
        if expression_stiffness is not None:
            value = _inputs.real_number("expression_stiffness", expression_stiffness)
            if not 0.0 < value <= 1e6:
                raise ValueError("expression_stiffness must be in (0, 1e6], not %r" % value)
            options.expression_stiffness = value
        self.struct = options


def new_result():
    result = _native.Result()
    result.struct_size = ctypes.sizeof(result)
    return result


def fit_into(lib, handle, options, points, width, height, result):
    """Calls face_fit_fit_frame; returns the status."""
    return lib.face_fit_fit_frame(handle, ctypes.byref(options.struct), points, width, height,
                                  ctypes.byref(result))


def _vector(values):
    if _np is not None:
        return _np.array(values, dtype=_np.float64)
    return tuple(values)


def _matrix(values, columns):
    rows = [tuple(values[i:i + columns]) for i in range(0, len(values), columns)]
    if _np is not None:
        return _np.array(rows, dtype=_np.float64).reshape(len(rows), columns)
    return tuple(rows)


def rvec_tvec(lib, result):
    """OpenCV's rvec and tvec of a result, from face_fit_result_rvec_tvec; None, None when
    the library gives none."""
    rvec, tvec = _native._Double3(), _native._Double3()
    if lib.face_fit_result_rvec_tvec(ctypes.byref(result), rvec, tvec) != _native.STATUS_OK:
        return None, None
    return _vector(list(rvec)), _vector(list(tvec))


class FrameResult(object):
    """Everything the full fit returns for one frame (Fitter.fit_frame).

    Line of sight (the scaled orthographic camera, as Fitter.fit):
        rotation: unit quaternion (w, x, y, z) from model coordinates (x towards landmarks
            9-16, y up, z towards the viewer) to view coordinates.
        yaw, pitch, roll: its angles in degrees, R = Ry(yaw) Rx(pitch) Rz(roll).
        scale: pixels per model unit; image_translation: (x, y) pixels where the model
            origin lands in the image.
    Fit:
        error: mean squared residual per coordinate, pixels^2.
        residual: sqrt(2 error) / |p45 - p36|, the RMS point distance over the outer
            eye-corner distance.
        quality: plausibility in [0, 1]; at or above QUALITY_THRESHOLD (0.5) a plausible face.
        landmark_set: the set this frame used ("visible-half", "all" or "inner").
        used: 68 bools, the landmarks that took part; weights: their 68 final weights.
        fitted, frontal: 68 x 2 pixels, the fitted landmarks and the fitted shape seen
            frontally at the face's scale and position.
        shape3d: 68 x 3 millimetres, the fitted 3D shape in the model frame.
        expression: the 29 expression coefficients (standard deviations), named by
            expression_names; expression_by_name: the same as a dict by name;
            identity: the 60 identity coefficients.
    Expression activations:
        blendshapes: dict by name (blendshape_names, e.g. "jawOpen") of the activations in
            [0, 1]: 0 at the person's neutral, 1 at the action's full extent. From the
            second plausible frame after clear() each is measured from its own rest level
            (what the person's resting face reads), so a held expression fades slowly
            (jawOpen's rest level only falls: a held opening does not fade).
    Camera frame (pinhole camera of focal_length pixels at principal_point):
        camera_rotation: unit quaternion (w, x, y, z), model to camera, axes as rotation.
        camera_yaw, camera_pitch, camera_roll: its angles in degrees.
        translation: millimetres, the model origin in OpenCV camera axes (x right, y down,
            z forward); distance: its length in millimetres.
        shape, shape_sd: the learned shape, each of shape_names' modes in mm, and its
            posterior standard deviation; shape_frames: frames learned from (discounted);
            shape_learned: True when the frame learned the shape (learn_shape).
        has_neutral, neutral_rotation: the neutral pose (Fitter.set_neutral);
            relative_rotation, relative_yaw, relative_pitch, relative_roll: the rotation
            from it (rotation when none is set).
        focal_length, principal_point: the camera used; focal_assumed: True when the focal
            length was not given and the image width was assumed.
        rvec, tvec: the camera-frame pose as OpenCV's Rodrigues vector and translation
            (face_fit_result_rvec_tvec), for cv2.projectPoints(shape3d, rvec, tvec, ...) or
            cv2.drawFrameAxes; None when the library gives none.
    status is always 0 (FACE_FIT_OK): a refused frame raises FitRefusedError instead.

    Arrays are float64 numpy arrays (used: bool) when numpy is available, else tuples;
    every number is the library's 32-bit float result, widened exactly.
    """

    def __init__(self, lib, r):
        self.status = r.status
        self.rotation = tuple(r.rotation)
        self.yaw, self.pitch, self.roll = r.yaw, r.pitch, r.roll
        self.scale = r.scale
        self.image_translation = _vector(list(r.image_translation))
        self.error = r.error
        self.residual = r.residual
        self.quality = r.quality
        sets = _native.LANDMARK_SETS
        self.landmark_set = sets[r.landmark_set] if 0 <= r.landmark_set < len(sets) else None
        self.used_count = r.used_count
        used = [bool(v) for v in r.used]
        self.used = _np.array(used, dtype=bool) if _np is not None else tuple(used)
        self.weights = _vector(list(r.weights))
        self.fitted = _matrix(list(r.fitted), 2)
        self.frontal = _matrix(list(r.frontal), 2)
        self.shape3d = _matrix(list(r.shape3d), 3)
        self.expression = _vector(list(r.expression))
        self.expression_names = expression_names()
        self.expression_by_name = dict(zip(self.expression_names, list(r.expression)))
        self.blendshapes = dict(zip(blendshape_names(), list(r.blendshapes)))
        self.identity = _vector(list(r.identity))
        self.camera_rotation = tuple(r.camera_rotation)
        self.camera_yaw, self.camera_pitch, self.camera_roll = (
            r.camera_yaw, r.camera_pitch, r.camera_roll)
        self.translation = _vector(list(r.translation))
        self.distance = r.distance
        self.focal_length = r.focal_length
        self.principal_point = _vector(list(r.principal_point))
        self.focal_assumed = bool(r.focal_assumed)
        self.shape = _vector(list(r.shape))
        self.shape_sd = _vector(list(r.shape_sd))
        self.shape_names = shape_mode_names()
        self.shape_frames = r.shape_frames
        self.shape_learned = bool(r.shape_learned)
        self.has_neutral = bool(r.has_neutral)
        self.neutral_rotation = tuple(r.neutral_rotation)
        self.relative_rotation = tuple(r.relative_rotation)
        self.relative_yaw, self.relative_pitch, self.relative_roll = (
            r.relative_yaw, r.relative_pitch, r.relative_roll)
        self.rvec, self.tvec = rvec_tvec(lib, r)

    @property
    def used_ids(self):
        """Ascending tuple of the landmark numbers that took part (as FitResult.used_ids)."""
        return tuple(k for k in range(N) if self.used[k])

    def __repr__(self):
        return ("FrameResult(yaw=%.2f, pitch=%.2f, roll=%.2f, error=%.4g, quality=%.3f, "
                "%d landmarks used, distance=%.0f mm)"
                % (self.yaw, self.pitch, self.roll, self.error, self.quality, self.used_count,
                   self.distance))

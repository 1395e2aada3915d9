"""fit_many: the full fit of N frames into arrays, one fitter call per frame."""

import ctypes

from . import _frame, _inputs, _native

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

N = _native.LANDMARK_COUNT

# FrameResult attributes that a FrameBatch stacks over frames, with their C field.
_FLOAT_FIELDS = ("rotation", "yaw", "pitch", "roll", "scale", "image_translation", "error",
                 "residual", "quality", "weights", "fitted", "frontal", "shape3d", "expression",
                 "identity", "camera_rotation", "camera_yaw", "camera_pitch", "camera_roll",
                 "translation", "distance", "focal_length", "principal_point", "shape",
                 "shape_sd", "shape_frames", "neutral_rotation", "relative_rotation",
                 "relative_yaw", "relative_pitch", "relative_roll")
# Stacked from the C field alone (FrameResult holds them by name).
_NUMPY_ONLY_FIELDS = ("blendshapes",)
_SHAPES = {"fitted": (N, 2), "frontal": (N, 2), "shape3d": (N, 3)}


class FrameBatch(object):
    """The full fit of N frames (fit_many): FrameResult's fields stacked over the frames.

    Attributes (N first in every shape):
        status: N library status codes (0 where fitted); ok: N bools, status == 0.
        rotation N x 4, angles N x 3 (yaw, pitch, roll) and yaw, pitch, roll N each;
        scale, error, residual, quality, distance, focal_length: N;
        image_translation N x 2, principal_point N x 2, translation N x 3;
        used N x 68 (bool), used_count N, weights N x 68, fitted and frontal N x 68 x 2,
        shape3d N x 68 x 3, expression N x 29, identity N x 60;
        camera_rotation N x 4, camera_angles N x 3 and camera_yaw, camera_pitch,
        camera_roll; focal_assumed N (bool); rvec, tvec N x 3 (OpenCV);
        shape, shape_sd N x 10, shape_frames N, shape_learned N (bool); has_neutral N
        (bool), neutral_rotation and relative_rotation N x 4, relative_yaw,
        relative_pitch, relative_roll N;
        landmark_set: N names ("" where refused); expression_names: the 29 names;
        blendshapes N x 33, the expression activations in [0, 1], named by
        blendshape_names (column k of blendshapes is blendshape_names[k]).
    expression_column(name) and blendshape(name) give one named column.
    Meanings and units are those of FrameResult. Refused frames hold NaN in the float
    fields, False in used and focal_assumed, 0 in used_count.

    With numpy the fields are numpy arrays (float64, exact widenings of the library's
    floats). Without numpy each field is a tuple with one FrameResult value per frame, None
    for a refused frame, and frames holds the FrameResult objects (None where refused).
    """

    def expression_column(self, name):
        """The expression coefficient called `name` over the frames (KeyError if unknown)."""
        return self._column(self.expression, self.expression_names, name)

    def blendshape(self, name):
        """The activation called `name` (e.g. "jawOpen") over the frames (KeyError if
        unknown)."""
        return self._column(self.blendshapes, self.blendshape_names, name)

    @staticmethod
    def _column(values, names, name):
        if name not in names:
            raise KeyError(name)
        k = names.index(name)
        if _np is not None and hasattr(values, "shape"):
            return values[:, k]
        return tuple(v[k] if v is not None else None for v in values)

    def __len__(self):
        return len(self.status)

    def __repr__(self):
        return "FrameBatch(%d frames, %d fitted)" % (len(self), sum(bool(v) for v in self.ok))


def _frames_array(landmarks):
    """The frames as a C-contiguous float32 N x 136 array (numpy)."""
    array = _inputs._real_array(landmarks, "landmarks")
    if array is None:
        items = _inputs._items(landmarks, "landmarks")
        array = _np.array([_inputs.landmark_values(frame, N) for frame in items],
                          dtype=_np.float64).reshape(len(items), 2 * N)
    elif array.ndim == 3 and array.shape[1:] == (N, 2):
        array = array.reshape(array.shape[0], 2 * N)
    elif array.ndim != 2 or array.shape[1] != 2 * N:
        raise ValueError("landmarks must be an N x 68 x 2 or N x 136 array, got shape %s"
                         % (array.shape,))
    with _np.errstate(over="ignore"):  # as ctypes: beyond float range becomes infinite
        return _np.ascontiguousarray(array, dtype=_np.float32)


def _weights_array(weights, count):
    """None, or a C-contiguous float32 count x 68 array."""
    if weights is None:
        return None
    array = _inputs._real_array(weights, "weights")
    if array is None:
        items = _inputs._items(weights, "weights")
        if items and all(_inputs.is_real(v) for v in items):
            array = _np.array(_inputs.real_values(items, N, "weights"))
        else:
            array = _np.array([_inputs.real_values(w, N, "weights") for w in items])
    if array.shape == (N,):
        array = _np.broadcast_to(array, (count, N))
    if array.shape != (count, N):
        raise ValueError("weights must be 68 numbers or one row of 68 per frame (%d x 68), "
                         "got shape %s" % (count, array.shape))
    return _np.ascontiguousarray(array, dtype=_np.float32)


def fit_many_on(lib, handle, landmarks, width, height, reset, options):
    """fit_many on an open handle; the caller holds the fitter's lock."""
    weights = options.pop("weights", None)
    opts = _frame.FrameOptions(**options)
    width = _inputs.image_size("width", width)
    height = _inputs.image_size("height", height)
    lib = _frame.full_fit_library()
    if _np is None:
        return _fit_many_without_numpy(lib, handle, landmarks, width, height, reset, opts,
                                       weights)

    frames = _frames_array(landmarks)
    count = frames.shape[0]
    weight_rows = _weights_array(weights, count)
    dtype = _np.dtype(_native.Result)
    results = _np.zeros(count, dtype=dtype)
    results["struct_size"] = ctypes.sizeof(_native.Result)
    result_ptr = ctypes.POINTER(_native.Result)
    float_ptr = ctypes.POINTER(ctypes.c_float)
    base, step = results.ctypes.data, dtype.itemsize
    points, point_step = frames.ctypes.data, frames.strides[0]
    fit = lib.face_fit_fit_frame
    options_ref = ctypes.byref(opts.struct)
    for i in range(count):
        if reset and lib.face_fit_clear(handle) != 0:
            raise _frame.out_of_memory("the fitter could not be cleared")
        if weight_rows is not None:
            opts.struct.weights = ctypes.cast(weight_rows.ctypes.data + i * weight_rows.strides[0],
                                              float_ptr)
        fit(handle, options_ref, ctypes.cast(points + i * point_step, float_ptr), width, height,
            ctypes.cast(base + i * step, result_ptr))
    return _batch_from_results(lib, results)


def _batch_from_results(lib, results):
    count = len(results)
    batch = FrameBatch()
    batch.status = results["status"].astype(_np.int32)
    if (batch.status == _native.STATUS_OUT_OF_MEMORY).any():
        raise _frame.refusal(_native.STATUS_OUT_OF_MEMORY)
    ok = batch.status == _native.STATUS_OK
    batch.ok = ok
    for name in _FLOAT_FIELDS + _NUMPY_ONLY_FIELDS:
        values = results[name].astype(_np.float64)
        if name in _SHAPES:
            values = values.reshape((count,) + _SHAPES[name])
        values[~ok] = _np.nan
        setattr(batch, name, values)
    batch.angles = _np.stack([batch.yaw, batch.pitch, batch.roll], axis=1)
    batch.camera_angles = _np.stack([batch.camera_yaw, batch.camera_pitch, batch.camera_roll],
                                    axis=1)
    batch.used = (results["used"] != 0) & ok[:, None]
    batch.used_count = _np.where(ok, results["used_count"], 0).astype(_np.int32)
    batch.focal_assumed = (results["focal_assumed"] != 0) & ok
    batch.shape_learned = (results["shape_learned"] != 0) & ok
    batch.has_neutral = (results["has_neutral"] != 0) & ok
    sets = _native.LANDMARK_SETS
    batch.landmark_set = _np.array(
        [sets[s] if good and 0 <= s < len(sets) else "" for s, good in
         zip(results["landmark_set"].tolist(), ok.tolist())])
    batch.expression_names = _frame.expression_names()
    batch.blendshape_names = _frame.blendshape_names()
    batch.rvec = _np.full((count, 3), _np.nan)
    batch.tvec = _np.full((count, 3), _np.nan)
    result_ptr = ctypes.POINTER(_native.Result)
    base, step = results.ctypes.data, results.dtype.itemsize
    rvec, tvec = _native._Double3(), _native._Double3()
    for i in _np.flatnonzero(ok).tolist():
        if lib.face_fit_result_rvec_tvec(ctypes.cast(base + i * step, result_ptr), rvec,
                                         tvec) == _native.STATUS_OK:
            batch.rvec[i] = list(rvec)
            batch.tvec[i] = list(tvec)
    return batch


def _fit_many_without_numpy(lib, handle, landmarks, width, height, reset, opts, weights):
    frames = [_inputs.landmark_values(frame, N)
              for frame in _inputs._items(landmarks, "landmarks")]
    per_frame_weights = None
    if weights is not None:
        items = _inputs._items(weights, "weights")
        if items and all(_inputs.is_real(v) for v in items):
            buffer = _frame._WeightBuffer(*_inputs.real_values(items, N, "weights"))
            opts.struct.weights = ctypes.cast(buffer, ctypes.POINTER(ctypes.c_float))
        else:
            if len(items) != len(frames):
                raise ValueError("weights must be 68 numbers or one row of 68 per frame")
            per_frame_weights = [_frame._WeightBuffer(*_inputs.real_values(w, N, "weights"))
                                 for w in items]
    batch = FrameBatch()
    statuses, results = [], []
    for i, values in enumerate(frames):
        if reset and lib.face_fit_clear(handle) != 0:
            raise _frame.out_of_memory("the fitter could not be cleared")
        if per_frame_weights is not None:
            opts.struct.weights = ctypes.cast(per_frame_weights[i],
                                              ctypes.POINTER(ctypes.c_float))
        result = _frame.new_result()
        status = _frame.fit_into(lib, handle, opts, _frame._FloatBuffer(*values), width,
                                 height, result)
        if status == _native.STATUS_OUT_OF_MEMORY:
            raise _frame.refusal(status)
        statuses.append(status)
        results.append(_frame.FrameResult(lib, result) if status == _native.STATUS_OK
                       else None)
    batch.frames = results
    batch.status = tuple(statuses)
    batch.ok = tuple(s == _native.STATUS_OK for s in statuses)

    def stacked(get):
        return tuple(get(r) if r is not None else None for r in results)

    for name in _FLOAT_FIELDS + ("used", "used_count", "focal_assumed", "landmark_set",
                                 "rvec", "tvec", "shape_learned", "has_neutral"):
        setattr(batch, name, stacked(lambda r, name=name: getattr(r, name)))
    batch.angles = stacked(lambda r: (r.yaw, r.pitch, r.roll))
    batch.camera_angles = stacked(lambda r: (r.camera_yaw, r.camera_pitch, r.camera_roll))
    batch.expression_names = _frame.expression_names()
    batch.blendshape_names = _frame.blendshape_names()
    batch.blendshapes = stacked(lambda r: tuple(r.blendshapes[n] for n in batch.blendshape_names))
    return batch

"""From pixels to pose: runs the detector host face-fit-dlib and reads its records.

The host (dlib's face detector and 68-point predictor, then the full fit with one fitter per
tracked face) writes one JSON line per face per frame and flushes it, so records arrive
while the video is still being read.
"""

import json
import math
import os
import shutil
import subprocess
import tempfile

from . import _native

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

HOST_NAME = "face-fit-dlib"
HOST_ENV = "FACE_FIT_DLIB_HOST"
N = _native.LANDMARK_COUNT

_HOW_TO_GET = (
    "face-fit-dlib is built with this project when dlib and OpenCV are installed at build "
    "time (Debian: libdlib-dev libdlib-data libopencv-dev, plus libcli11-dev); then "
    "`pip install --no-build-isolation .` puts it inside the package, and `make demo` "
    "builds it as build/apps/face-fit-dlib (set %s to its path, or put it on PATH)" % HOST_ENV)


class HostNotFoundError(FileNotFoundError):
    """No detector host face-fit-dlib was found; the message says where it was looked for
    and how to get it."""


class HostError(RuntimeError):
    """The detector host failed.

    Attributes:
        returncode: its exit status (1: bad input, or a video that lost frames; 2: usage;
            3: out of memory).
        stderr: what it wrote on standard error.
    """

    def __init__(self, command, returncode, stderr):
        text = stderr.strip() or "(nothing on standard error)"
        RuntimeError.__init__(self, "%s failed with exit status %d:\n%s"
                              % (os.path.basename(command[0]), returncode, text))
        self.returncode = returncode
        self.stderr = stderr


def host_path():
    """The path of the detector host face-fit-dlib that track() runs.

    Looked up in this order: the environment variable FACE_FIT_DLIB_HOST (a path; when set,
    the only one tried), the copy inside this package (a wheel built where dlib and OpenCV
    were installed carries one), then face-fit-dlib on PATH.

    Raises:
        HostNotFoundError (a FileNotFoundError): none was found; the message says how to
            get one.
    """
    def runnable(path):
        return os.path.isfile(path) and os.access(path, os.X_OK)

    given = os.environ.get(HOST_ENV)
    if given:
        if runnable(given):
            return os.path.abspath(given)
        raise HostNotFoundError("%s=%s is not an executable file" % (HOST_ENV, given))
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), HOST_NAME)
    if runnable(beside):
        return beside
    on_path = shutil.which(HOST_NAME)
    if on_path:
        return os.path.abspath(on_path)
    raise HostNotFoundError(
        "the detector host %s was not found (tried $%s, %s and PATH): this copy of the "
        "package was built without it. %s" % (HOST_NAME, HOST_ENV, beside, _HOW_TO_GET))


def _vector(values):
    if values is None:
        return None
    if _np is not None:
        return _np.array([math.nan if v is None else v for v in values], dtype=_np.float64)
    return tuple(math.nan if v is None else float(v) for v in values)


def _points(values):
    if values is None:
        return None
    rows = [(values[2 * k], values[2 * k + 1]) for k in range(len(values) // 2)]
    if _np is not None:
        return _np.array(rows, dtype=_np.float64).reshape(len(rows), 2)
    return tuple(rows)


def _number(value):
    return math.nan if value is None or isinstance(value, bool) else float(value)


class FrameRecord(object):
    """One face in one frame, as the detector host found and fitted it.

    The fields of FrameResult (yaw, pitch, roll, rotation, scale, image_translation, error,
    residual, quality, landmark_set, used, used_count, weights, fitted, frontal, expression
    with expression_names and expression_by_name, blendshapes (a dict by name), camera_rotation, camera_yaw, camera_pitch, camera_roll,
    translation, distance, focal_length, principal_point, focal_assumed, rvec, tvec), plus:

        source: the input (file name, or camera:N); frame: the frame number in it;
        timestamp_ms: the video time in milliseconds (None for images);
        track: the face's track number (a face keeps it, its fitter and so its identity
            from frame to frame); face: its place in the frame, left to right; faces: how
            many faces the frame has;
        box: the detection (left, top, right, bottom) in pixels; detection_score: dlib's
            detector confidence (detections score above 0; low scores are often not faces);
        landmarks: the 68 x 2 detected landmarks the fit was given;
        width, height: the frame's size;
        status: "ok", or the library's reason for refusing the face (then ok is False and
            the pose fields are NaN or None); smoothed: the host's smoothed pose (a dict)
            when track(..., smooth=True), else None.

    The learned shape: shape and shape_sd (mm, in the order of shape_names; None when the
    frame did not learn one, shape_learned False), shape_frames; the pose relative to the
    track's neutral (track(..., neutral_after=N)): has_neutral and relative_yaw,
    relative_pitch, relative_roll (NaN before the neutral is set).

    shape3d and identity are None: the host's records do not carry them (fit the landmarks
    with Fitter.fit_frame, one Fitter per track, for those). Arrays are numpy arrays when
    numpy is available, else tuples.
    """

    def __init__(self, record):
        get = record.get
        self.source = get("source")
        self.frame = get("frame")
        self.timestamp_ms = get("timestamp_ms")
        self.faces = get("faces")
        self.face = get("face")
        self.track = get("track")
        self.box = _vector(get("box"))
        self.detection_score = _number(get("detection_score"))
        self.status = get("status", "ok")
        self.ok = self.status == "ok"
        self.width, self.height = get("width"), get("height")
        self.landmark_set = get("landmark_set")
        self.rotation = tuple(get("rotation") or (math.nan,) * 4)
        self.yaw, self.pitch, self.roll = (_number(get(k)) for k in ("yaw", "pitch", "roll"))
        self.scale = _number(get("scale"))
        self.image_translation = _vector(get("image_translation") or (None, None))
        self.error = _number(get("error"))
        self.residual = _number(get("residual"))
        self.quality = _number(get("quality"))
        ids = set(get("used") or ())
        used = [k in ids for k in range(N)]
        self.used = _np.array(used, dtype=bool) if _np is not None else tuple(used)
        self.used_count = len(ids)
        self.weights = _vector(get("weights") or (None,) * N)
        expression = get("expression") or {}
        self.expression_names = tuple(expression)
        self.expression = _vector(list(expression.values()))
        self.expression_by_name = dict(expression)
        self.blendshapes = dict(get("blendshapes") or {})
        self.shape3d = None
        self.identity = None
        camera = get("camera_rotation")
        self.camera_rotation = tuple(camera) if camera else (math.nan,) * 4
        self.camera_yaw, self.camera_pitch, self.camera_roll = (
            _number(get(k)) for k in ("camera_yaw", "camera_pitch", "camera_roll"))
        self.translation = _vector(get("translation") or (None,) * 3)
        self.distance = _number(get("distance"))
        self.focal_length = _number(get("focal_length"))
        self.principal_point = _vector(get("principal_point") or (None, None))
        self.focal_assumed = bool(get("focal_assumed"))
        self.rvec, self.tvec = _vector(get("rvec")), _vector(get("tvec"))
        self.landmarks = _points(get("landmarks"))
        self.fitted = _points(get("fitted"))
        self.frontal = _points(get("frontal"))
        self.smoothed = get("smoothed")
        # The learned shape (None when the frame did not learn one) and the pose relative
        # to the track's neutral (NaN until --neutral-after / neutral_after set it).
        shape, shape_sd = get("shape"), get("shape_sd")
        self.shape_learned = isinstance(shape, dict)
        self.shape_names = tuple(shape) if self.shape_learned else ()
        self.shape = _vector(list(shape.values())) if self.shape_learned else None
        self.shape_sd = (_vector(list(shape_sd.values())) if isinstance(shape_sd, dict)
                         else None)
        self.shape_frames = _number(get("shape_frames"))
        self.has_neutral = bool(get("has_neutral"))
        self.relative_yaw, self.relative_pitch, self.relative_roll = (
            _number(get(k)) for k in ("relative_yaw", "relative_pitch", "relative_roll"))

    @property
    def used_ids(self):
        """Ascending tuple of the landmark numbers that took part in the fit."""
        return tuple(k for k in range(N) if self.used[k])

    def __repr__(self):
        where = "frame %s" % self.frame
        if self.timestamp_ms is not None:
            where += " (%.0f ms)" % self.timestamp_ms
        if not self.ok:
            return "FrameRecord(%s, track %s: %s)" % (where, self.track, self.status)
        return ("FrameRecord(%s, track %s: camera yaw %.1f, pitch %.1f, roll %.1f, "
                "%.0f mm, quality %.2f)" % (where, self.track, self.camera_yaw,
                                            self.camera_pitch, self.camera_roll, self.distance,
                                            self.quality))


def _inputs(source):
    """The host's input arguments for a source or a list of them."""
    if isinstance(source, (str, bytes, os.PathLike, int)) and not isinstance(source, bool):
        sources = [source]
    else:
        sources = list(source)
        if not sources:
            raise ValueError("track() needs at least one source")
    out = []
    for s in sources:
        if isinstance(s, bool):
            raise TypeError("a source is a path, a camera number or 'camera:N', not %r" % s)
        if isinstance(s, int):
            if s < 0:
                raise ValueError("camera numbers are 0 or more, not %d" % s)
            out.append("camera:%d" % s)
            continue
        s = os.fsdecode(os.fspath(s))
        # A name that starts with "-" must not be taken for an option ("-" is standard input).
        out.append(s if s == "-" or not s.startswith("-") else os.path.join(".", s))
    return out


def _option_arguments(focal_length, principal_point, landmark_set, robust, iterations,
                      smooth, independent, max_frames, predictor, annotate_dir,
                      annotate_video, neutral_after, host_args):
    args = []
    if focal_length is not None:
        args += ["--focal", repr(float(focal_length))]
    if principal_point is not None:
        x, y = (float(v) for v in principal_point)
        args += ["--principal", "%r,%r" % (x, y)]
    if landmark_set is not None:
        if landmark_set not in _native.LANDMARK_SETS:
            raise ValueError("landmark_set must be one of %s, not %r"
                             % (", ".join(_native.LANDMARK_SETS), landmark_set))
        args += ["--landmarks", landmark_set]
    if not robust:
        args.append("--no-robust")
    if iterations is not None:
        args += ["--iterations", str(int(iterations))]
    if smooth:
        args.append("--smooth")
    if independent:
        args.append("--independent")
    if max_frames is not None:
        args += ["--max-frames", str(int(max_frames))]
    if predictor is not None:
        args += ["--predictor", os.fspath(predictor)]
    if annotate_dir is not None:
        args += ["--annotate-dir", os.fspath(annotate_dir)]
    else:
        args.append("--no-annotate")  # no NAME_fit.png in the caller's folder
    if annotate_video is not None:
        args += ["--annotate-video", os.fspath(annotate_video)]
    if neutral_after is not None:
        if isinstance(neutral_after, bool) or int(neutral_after) != neutral_after \
                or neutral_after < 0:
            raise ValueError("neutral_after must be a number of frames, 0 or more, not %r"
                             % (neutral_after,))
        if neutral_after:
            args += ["--neutral-after", str(int(neutral_after))]
    return args + [os.fspath(a) for a in host_args]


def _stream(command):
    """Yields a FrameRecord per face as the host writes it; stops the host when closed
    early."""
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=errors)
        finished = False
        try:
            for line in process.stdout:
                if not line.strip():
                    continue
                record = json.loads(line)
                if record.get("track") is not None:  # a frame without a face has none
                    yield FrameRecord(record)
            finished = True
        finally:
            process.stdout.close()
            if not finished and process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.returncode != 0:
            errors.seek(0)
            raise HostError(command, process.returncode,
                            errors.read().decode("utf-8", "replace"))


def track(source, *, to=None, focal_length=None, principal_point=None, landmark_set=None,
          robust=True, iterations=None, smooth=False, independent=False, max_frames=None,
          predictor=None, annotate_dir=None, annotate_video=None, neutral_after=None,
          host=None, host_args=()):
    """Finds, tracks and fits the faces of images, a folder, a video file or a camera.

    Runs the detector host face-fit-dlib (see host_path) as a subprocess and yields one
    FrameRecord per face per frame as the host writes it (frames without a face yield
    nothing). Close the iterator (or leave a with contextlib.closing block) to stop early:
    the host is stopped too.

        for r in face_fit.track("clip.mp4", focal_length=700):
            print(r.frame, r.track, r.camera_yaw, r.distance)
        face_fit.track("clip.mp4", to="poses.csv")    # the host's records into a file

    Args:
        source: an image, a folder of images (one sequence in name order), a video file,
            "-" (a video on standard input), a camera ("camera:N", "/dev/videoN" or the
            number N), or a list of these.
        to: None to yield records; else a file that the host writes all its records into
            (CSV when the name ends in .csv, else JSON lines; frames without a face
            included; replaced only when the run succeeds); track() then runs to the end
            and returns the file's path.
        focal_length, principal_point: the camera, for the camera-frame pose (default: the
            focal length is the image width, assumed, focal_assumed says so).
        landmark_set: None (the host's default, "auto"), "visible-half", "all" or "inner".
        robust: False for plain least squares. iterations: identity refinement, 0 to 100.
        smooth: add the host's One Euro smoothed pose per track (FrameRecord.smoothed).
        independent: fit every image of a folder on its own (unrelated photographs).
        max_frames: stop each input after this many frames.
        predictor: another 68-point shape predictor file.
        annotate_dir: write NAME_fit.png pictures of images there (default: none);
            annotate_video: write the annotated frames to this video (.avi or .mp4).
        neutral_after: per track, the median rotation of its first N plausible frames is
            its neutral pose; the records after them carry relative_yaw, relative_pitch,
            relative_roll (None or 0: off).
        host: the host's path (default: host_path()); host_args: more host arguments.

    Raises:
        HostNotFoundError: no host was found (the message says how to get one).
        HostError: the host failed (bad input, a file that cannot be read); raised when the
            records before the failure have been yielded.
        ValueError, TypeError: arguments of the wrong value or type.
    """
    command = [os.fspath(host) if host is not None else host_path()]
    command += _option_arguments(focal_length, principal_point, landmark_set, robust,
                                 iterations, smooth, independent, max_frames, predictor,
                                 annotate_dir, annotate_video, neutral_after, host_args)
    command.append("--no-progress")
    inputs = _inputs(source)
    if to is None:
        return _stream(command + ["--"] + inputs)
    to = os.fspath(to)
    file_format = "csv" if to.lower().endswith(".csv") else "json"
    command += ["--output", to, "--format", file_format, "--"] + inputs
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise HostError(command, done.returncode, done.stderr.decode("utf-8", "replace"))
    return to


# Columns of records_to_columns: (column, FrameRecord attribute, index or None).
_SCALARS = ("frame", "timestamp_ms", "track", "face", "faces", "detection_score", "yaw",
            "pitch", "roll", "scale", "error", "residual", "quality", "used_count",
            "camera_yaw", "camera_pitch", "camera_roll", "distance", "focal_length",
            "relative_yaw", "relative_pitch", "relative_roll", "shape_frames")
_VECTORS = (("box", ("box_left", "box_top", "box_right", "box_bottom")),
            ("rotation", ("qw", "qx", "qy", "qz")),
            ("camera_rotation", ("camera_qw", "camera_qx", "camera_qy", "camera_qz")),
            ("translation", ("translation_x", "translation_y", "translation_z")),
            ("image_translation", ("tx", "ty")),
            ("principal_point", ("principal_x", "principal_y")))
_TEXTS = ("source", "status", "landmark_set")
_FLAGS = ("ok", "focal_assumed", "has_neutral")


def records_to_columns(records, points=False):
    """FrameRecords as columns: a dict of equal-length numpy arrays (lists without numpy),
    ready for pandas.DataFrame(columns) (pandas is not needed here).

    Numbers are float64 columns (NaN where a record has none): frame, timestamp_ms, track,
    face, faces, detection_score, the box (box_left ...), the angles, rotations (qw ...,
    camera_qw ...), translation_x/y/z, distance, scale, tx, ty, error, residual, quality,
    used_count, focal_length, principal_x/y, expression_NAME for each expression,
    blendshape_NAME for each activation, relative_yaw/pitch/roll, shape_frames and
    shape_NAME, shape_sd_NAME for each shape mode; source, status and landmark_set are
    object columns; ok, focal_assumed and has_neutral are bool. points=True
    adds the detected and fitted landmarks (lx0, ly0, ... and x0, y0, ...).
    """
    records = list(records)
    columns = {}
    for name in _TEXTS:
        columns[name] = [getattr(r, name) for r in records]
    for name in _FLAGS:
        columns[name] = [bool(getattr(r, name)) for r in records]
    for name in _SCALARS:
        columns[name] = [_number(getattr(r, name)) for r in records]
    for attribute, names in _VECTORS:
        for k, name in enumerate(names):
            columns[name] = [_number(getattr(r, attribute)[k])
                             if getattr(r, attribute) is not None else math.nan
                             for r in records]
    expression_names = []
    for r in records:
        for name in r.expression_names:
            if name not in expression_names:
                expression_names.append(name)
    for k, name in enumerate(expression_names):
        columns["expression_" + name] = [
            _number(r.expression[list(r.expression_names).index(name)])
            if name in r.expression_names else math.nan for r in records]
    blendshape_names = []
    for r in records:
        for name in r.blendshapes:
            if name not in blendshape_names:
                blendshape_names.append(name)
    for name in blendshape_names:
        columns["blendshape_" + name] = [_number(r.blendshapes.get(name)) for r in records]
    shape_names = []
    for r in records:
        for name in r.shape_names:
            if name not in shape_names:
                shape_names.append(name)
    for name in shape_names:
        for prefix, attribute in (("shape_", "shape"), ("shape_sd_", "shape_sd")):
            columns[prefix + name] = [
                _number(getattr(r, attribute)[r.shape_names.index(name)])
                if name in r.shape_names and getattr(r, attribute) is not None else math.nan
                for r in records]
    if points:
        for prefix, attribute in (("l", "landmarks"), ("", "fitted")):
            for k in range(N):
                for axis, letter in enumerate("xy"):
                    columns["%s%s%d" % (prefix, letter, k)] = [
                        _number(getattr(r, attribute)[k][axis])
                        if getattr(r, attribute) is not None else math.nan for r in records]
    if _np is not None:
        for name, values in columns.items():
            if name in _TEXTS:
                columns[name] = _np.array(values, dtype=object)
            elif name in _FLAGS:
                columns[name] = _np.array(values, dtype=bool)
            else:
                columns[name] = _np.array(values, dtype=_np.float64)
    return columns

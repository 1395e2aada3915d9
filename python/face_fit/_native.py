"""Finds and loads the face_fit shared library and declares its C functions for ctypes."""

import ctypes
import ctypes.util
import os
import sys

# Major version of the C interface this binding is written for (the SONAME's number).
ABI_MAJOR = 0

ENV_VAR = "FACE_FIT_LIBRARY"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class LibraryNotFoundError(OSError):
    """The face_fit shared library could not be loaded; the message lists what was tried."""


def _file_names():
    """File names of the library on this platform, most specific first."""
    if sys.platform == "darwin":
        return ["libface_fit.%d.dylib" % ABI_MAJOR, "libface_fit.dylib"]
    if os.name == "nt":
        return ["face_fit.dll"]
    return ["libface_fit.so.%d" % ABI_MAJOR]


# 32-bit Windows builds use __stdcall; everywhere else the C calling convention.
if os.name == "nt" and ctypes.sizeof(ctypes.c_void_p) == 4:
    _Loader = ctypes.WinDLL
else:
    _Loader = ctypes.CDLL


class _Fitter(ctypes.Structure):
    """The opaque face_fit_fitter."""


FitterHandle = ctypes.POINTER(_Fitter)
_FloatPtr = ctypes.POINTER(ctypes.c_float)
_FIT_ARGS = [_FloatPtr, _FloatPtr, _FloatPtr, ctypes.c_int32, ctypes.c_int32, _FloatPtr,
             ctypes.c_int32, ctypes.c_uint8]

# The structs of the full fit, field for field as include/face_fit/face_fit.h declares them
# (the test suite compares every offset and size with the C compiler's).
LANDMARK_COUNT = 68
EXPRESSION_COUNT = 29
IDENTITY_COUNT = 60
BLENDSHAPE_COUNT = 33
MAX_ITERATIONS = 100            # FACE_FIT_MAX_ITERATIONS
QUALITY_THRESHOLD = 0.5         # FACE_FIT_QUALITY_THRESHOLD
STATUS_OK = 0
STATUS_NOT_READY = 1
STATUS_OUT_OF_MEMORY = 8
LANDMARK_SETS = ("auto", "visible-half", "all", "inner", "switch")  # face_fit_landmark_set order
SHAPE_MODES = 10                # FACE_FIT_SHAPE_MODES

_f = ctypes.c_float
_N = LANDMARK_COUNT


class Options(ctypes.Structure):
    """face_fit_options."""
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("iterations", ctypes.c_int32),
        ("landmark_set", ctypes.c_int32),
        ("robust", ctypes.c_uint8),
        ("has_principal_point", ctypes.c_uint8),
        ("reserved_", ctypes.c_uint8 * 2),
        ("weights", _FloatPtr),
        ("focal_length", _f),
        ("principal_point", _f * 2),
        ("reserved_v02_", ctypes.c_uint32),
        ("learn_shape", ctypes.c_uint8),
        ("reserved2_", ctypes.c_uint8 * 3),
        ("shape_forgetting", _f),
        ("expression_stiffness", _f),
        ("reserved3_", ctypes.c_uint32),
    ]


class Result(ctypes.Structure):
    """face_fit_result."""
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("status", ctypes.c_int32),
        ("rotation", _f * 4),
        ("yaw", _f), ("pitch", _f), ("roll", _f),
        ("scale", _f),
        ("image_translation", _f * 2),
        ("error", _f),
        ("residual", _f),
        ("quality", _f),
        ("landmark_set", ctypes.c_int32),
        ("used_count", ctypes.c_int32),
        ("used", ctypes.c_uint8 * _N),
        ("weights", _f * _N),
        ("fitted", _f * (2 * _N)),
        ("frontal", _f * (2 * _N)),
        ("shape3d", _f * (3 * _N)),
        ("expression", _f * EXPRESSION_COUNT),
        ("identity", _f * IDENTITY_COUNT),
        ("camera_rotation", _f * 4),
        ("camera_yaw", _f), ("camera_pitch", _f), ("camera_roll", _f),
        ("translation", _f * 3),
        ("distance", _f),
        ("focal_length", _f),
        ("principal_point", _f * 2),
        ("focal_assumed", ctypes.c_uint8),
        ("reserved_", ctypes.c_uint8 * 3),
        ("shape", _f * SHAPE_MODES),
        ("shape_sd", _f * SHAPE_MODES),
        ("shape_frames", _f),
        ("shape_learned", ctypes.c_uint8),
        ("has_neutral", ctypes.c_uint8),
        ("reserved2_", ctypes.c_uint8 * 2),
        ("neutral_rotation", _f * 4),
        ("relative_rotation", _f * 4),
        ("relative_yaw", _f), ("relative_pitch", _f), ("relative_roll", _f),
        ("blendshapes", _f * BLENDSHAPE_COUNT),
    ]


_ResultPtr = ctypes.POINTER(Result)
_Double3 = ctypes.c_double * 3

_PROTOTYPES = {
    "fit_initial": (ctypes.c_int32, [ctypes.c_void_p]),
    "fit_clear": (ctypes.c_int32, []),
    "fit": (ctypes.c_int32, _FIT_ARGS),
    "face_fit_create": (FitterHandle, []),
    "face_fit_destroy": (None, [FitterHandle]),
    "face_fit_initial": (ctypes.c_int32, [FitterHandle, ctypes.c_void_p]),
    "face_fit_clear": (ctypes.c_int32, [FitterHandle]),
    "face_fit_fit": (ctypes.c_int32, [FitterHandle] + _FIT_ARGS),
    "face_fit_version": (ctypes.c_char_p, []),
}

# The full fit came with version 0.2; a library without it still serves fit and the handles.
_FULL_FIT_PROTOTYPES = {
    "face_fit_default_options": (ctypes.c_int32, [ctypes.POINTER(Options), ctypes.c_uint32]),
    "face_fit_fit_frame": (ctypes.c_int32, [FitterHandle, ctypes.POINTER(Options), _FloatPtr,
                                            ctypes.c_int32, ctypes.c_int32, _ResultPtr]),
    "face_fit_status_text": (ctypes.c_char_p, [ctypes.c_int32]),
    "face_fit_expression_name": (ctypes.c_char_p, [ctypes.c_int32]),
    "face_fit_result_rvec_tvec": (ctypes.c_int32, [_ResultPtr, _Double3, _Double3]),
    "face_fit_shape_mode_name": (ctypes.c_char_p, [ctypes.c_int32]),
    "face_fit_set_neutral": (ctypes.c_int32, [FitterHandle, ctypes.POINTER(ctypes.c_float)]),
}

# The expression activations came after 0.2.
_ACTIVATION_PROTOTYPES = {
    "face_fit_blendshape_name": (ctypes.c_char_p, [ctypes.c_int32]),
    "face_fit_set_neutral_expression": (ctypes.c_int32, [FitterHandle]),
}


def _declare(lib):
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(lib, name)  # AttributeError when the symbol is missing
        function.restype = restype
        function.argtypes = argtypes
    for name, (restype, argtypes) in list(_FULL_FIT_PROTOTYPES.items()) + list(
            _ACTIVATION_PROTOTYPES.items()):
        function = getattr(lib, name, None)
        if function is not None:
            function.restype = restype
            function.argtypes = argtypes
    version = lib.face_fit_version().decode("ascii")
    major = version.split(".")[0]
    if major != str(ABI_MAJOR):
        raise OSError("library version %s, this binding needs %d.x" % (version, ABI_MAJOR))


def _candidates():
    """(what, how) pairs to try in order: an explicit path, or names for the system loader."""
    explicit = os.environ.get(ENV_VAR)
    if explicit:
        # An explicit choice is the only one: falling back to another copy would hide a typo.
        return [(explicit, "%s" % ENV_VAR)]
    found = [(os.path.join(_PACKAGE_DIR, name), "beside the package") for name in _file_names()]
    found += [(name, "system loader") for name in _file_names()]
    located = ctypes.util.find_library("face_fit")
    if located and located not in _file_names():
        found.append((located, "ctypes.util.find_library"))
    return found


_library = None
_library_path = None


def library():
    """The loaded library, loading it on first use.

    Raises LibraryNotFoundError naming every path and name that was tried.
    """
    global _library, _library_path
    if _library is not None:
        return _library
    tried = []
    for path, how in _candidates():
        if how == "beside the package" and not os.path.exists(path):
            tried.append("%s (%s): no such file" % (path, how))
            continue
        try:
            lib = _Loader(path)
            _declare(lib)
        except (OSError, AttributeError) as e:
            tried.append("%s (%s): %s" % (path, how, e))
            continue
        _library, _library_path = lib, path
        return lib
    raise LibraryNotFoundError(
        "cannot load the face_fit library; tried:\n  " + "\n  ".join(tried) +
        "\nSet %s to the path of libface_fit (for a build tree: build/src/%s)."
        % (ENV_VAR, _file_names()[0]))


def has_full_fit(lib):
    """True when the library exports the full fit (face_fit_fit_frame and its helpers)."""
    return all(hasattr(lib, name) for name in _FULL_FIT_PROTOTYPES)


def has_activations(lib):
    """True when the library reports expression activations (face_fit_blendshape_name)."""
    return all(hasattr(lib, name) for name in _ACTIVATION_PROTOTYPES)


def library_path():
    """The path or name the library was loaded from (loads it if needed)."""
    library()
    return _library_path

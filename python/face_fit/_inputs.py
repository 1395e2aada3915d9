"""Checks and converts the arguments of the fitting calls.

Landmarks and weights are real numbers: in lists, tuples and other ordered iterables, or in
numeric numpy arrays (integer or floating). Everything else is refused with TypeError rather
than converted: strings and bytes (numbers in text or code units), sets (no order), mappings,
complex numbers, booleans, masked arrays (the mask would be dropped) and arrays of objects,
strings, booleans or complex numbers. A wrong count is a ValueError.
"""

import collections.abc
import numbers
import operator

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

_INT32_MIN, _INT32_MAX = -2 ** 31, 2 ** 31 - 1
_REFUSED_CONTAINERS = (str, bytes, bytearray, memoryview, collections.abc.Set,
                       collections.abc.Mapping)


def _type_name(value):
    return type(value).__name__


def is_real(value):
    """A real number that is not a bool (numpy's integer and floating scalars included)."""
    return isinstance(value, numbers.Real) and not isinstance(value, bool) and not (
        _np is not None and isinstance(value, _np.bool_))


def _real_array(value, what):
    """value as a float64 numpy array when it is an array, else None."""
    if _np is None or not hasattr(value, "__array__"):
        return None
    if isinstance(value, _np.ma.MaskedArray):
        raise TypeError("%s: masked arrays are not accepted (fill or drop the masked values "
                        "first, or give weights of 0 for missing landmarks)" % what)
    array = _np.asarray(value)
    if array.dtype.kind not in "iuf":
        raise TypeError("%s: an array of %s, not of real numbers" % (what, array.dtype))
    return array.astype(_np.float64)


def _real(value, what):
    if not is_real(value):
        raise TypeError("%s: %r (%s) is not a real number" % (what, value, _type_name(value)))
    return float(value)


def _items(value, what):
    if isinstance(value, _REFUSED_CONTAINERS) or not isinstance(value, collections.abc.Iterable):
        raise TypeError("%s: a %s is not a sequence of numbers" % (what, _type_name(value)))
    return list(value)


def real_values(value, count, what):
    """count floats from a flat sequence or array of count real numbers."""
    array = _real_array(value, what)
    if array is not None:
        if array.shape != (count,):
            raise ValueError("%s must be %d numbers, got an array of shape %s"
                             % (what, count, array.shape))
        return array.tolist()
    items = _items(value, what)
    if len(items) != count:
        raise ValueError("%s must be %d numbers, got %d" % (what, count, len(items)))
    return [_real(v, what) for v in items]


def landmark_values(landmarks, count=68):
    """The landmarks as 2 * count floats: count (x, y) pairs or 2 * count numbers."""
    what = "landmarks"
    shape_error = ValueError("landmarks must be %d (x, y) pairs or %d numbers"
                             % (count, 2 * count))
    array = _real_array(landmarks, what)
    if array is not None:
        if array.shape not in ((count, 2), (2 * count,)):
            raise shape_error
        return array.ravel().tolist()
    items = _items(landmarks, what)
    if len(items) == 2 * count and all(is_real(v) for v in items):
        return [float(v) for v in items]
    if len(items) != count:
        if len(items) == 2 * count:
            return [_real(v, what) for v in items]  # raises for the first non-number
        raise shape_error
    values = []
    for point in items:
        pair = _real_array(point, what)
        if pair is not None:
            if pair.shape != (2,):
                raise shape_error
            values += pair.tolist()
            continue
        if is_real(point):
            raise shape_error  # 68 numbers: too few for 68 points
        pair = _items(point, what)
        if len(pair) != 2:
            raise shape_error
        values += [_real(v, what) for v in pair]
    return values


def int32(name, value):
    """An int that fits int32; integers only (bools refused)."""
    if isinstance(value, bool) or (_np is not None and isinstance(value, _np.bool_)):
        raise TypeError("%s must be an integer, not a bool" % name)
    value = operator.index(value)  # TypeError for floats, strings and other non-integers
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError("%s %d does not fit a 32-bit int" % (name, value))
    return value


def flag(name, value):
    """A yes/no option: True or False (numpy bools too); anything else, None and the
    strings "no" or "false" included, is refused rather than taken by its truth value."""
    if isinstance(value, bool):
        return value
    if _np is not None and isinstance(value, _np.bool_):
        return bool(value)
    raise TypeError("%s must be True or False, not %r (%s)" % (name, value, _type_name(value)))


def image_size(name, value):
    """An image size: an int, or a float that holds an integer (cv2.VideoCapture.get
    returns floats); bools, strings and fractional values are refused."""
    if isinstance(value, numbers.Integral) or not is_real(value):
        return int32(name, value)
    value = float(value)
    if not value.is_integer():
        raise ValueError("%s %r is not a whole number of pixels" % (name, value))
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError("%s %r does not fit a 32-bit int" % (name, value))
    return int(value)


def iterations(value, maximum, minimum=None):
    """An iteration count at most maximum (and at least minimum when given)."""
    value = int32("iterations", value)
    if value > maximum:
        raise ValueError("iterations %d is above the maximum of %d (FACE_FIT_MAX_ITERATIONS)"
                         % (value, maximum))
    if minimum is not None and value < minimum:
        raise ValueError("iterations %d is below %d" % (value, minimum))
    return value


def real_number(name, value):
    """A finite or non-finite real number as a float (bools and complex refused)."""
    return _real(value, name)

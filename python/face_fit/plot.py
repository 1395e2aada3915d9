"""Plots head pose over time from the JSON-lines records of face-fit and face-fit-dlib.

    python3 -m face_fit.plot RECORDS.jsonl [MORE.jsonl ...] -o pose.png

Draws yaw, pitch and roll (and the distance and the quality when the records hold them)
over the frames, or over time when the records carry timestamp_ms, one line per track:
face-fit-dlib's "track", else the record's "source" (face-fit: one line per input file).
Fields that are missing or null (a frame without a face, a refused fit) leave gaps. Input is
one JSON object per line (a JSON array or a single object is read too); "-" reads standard
input; the tools' CSV output (--format csv) is read as well. Needs matplotlib (Debian: python3-matplotlib). The picture's format follows the
output's extension (png, svg, pdf).
"""

import argparse
import csv
import io
import json
import math
import os
import sys

QUALITY_THRESHOLD = 0.5  # FACE_FIT_QUALITY_THRESHOLD

# What each panel plots: (record field, axis label).
ANGLES = (("yaw", "yaw (deg)"), ("pitch", "pitch (deg)"), ("roll", "roll (deg)"))
CAMERA_ANGLES = (("camera_yaw", "camera yaw (deg)"), ("camera_pitch", "camera pitch (deg)"),
                 ("camera_roll", "camera roll (deg)"))


# The members of a record that the plots read (the rest, such as the landmark arrays, are
# dropped as the records are read).
_PLOTTED = frozenset(("source", "track", "frame", "timestamp_ms", "distance", "quality",
                      "smoothed") + tuple(n for n, _ in ANGLES + CAMERA_ANGLES))


class RecordError(Exception):
    """Input that holds no records to plot, or cannot be read."""


def _number(value):
    """A finite float from a JSON value, else NaN (null, missing, text, bools)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return math.nan
    try:
        value = float(value)
    except OverflowError:  # an integer beyond a float's range
        return math.nan
    return value if math.isfinite(value) else math.nan


def read_records(paths, warn=None, keep=None):
    """The JSON objects of the files, in order, each with "_file" (its index in paths).

    Files are read as streams, a line (or a CSV row) at a time, so memory follows the
    records kept, not the file's size; a file that is one JSON array is read whole. keep:
    the names of the members to keep of each record (None: all). Lines that are not JSON (a
    record cut off when a run was stopped, or nested too deep) are skipped and reported
    through warn(message). Raises RecordError when a file cannot be read, or holds no
    records of the tools at all (random bytes, say).
    """
    records = []
    for index, path in enumerate(paths):
        name = "<stdin>" if path == "-" else path
        try:
            if path == "-" and hasattr(sys.stdin, "buffer"):
                stream = io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", errors="replace",
                                          newline="")
                _read_stream(stream, index, name, warn, keep, records)
                stream.detach()
            elif path == "-":
                _read_stream(sys.stdin, index, name, warn, keep, records)
            else:
                with open(path, encoding="utf-8", errors="replace", newline="") as stream:
                    _read_stream(stream, index, name, warn, keep, records)
        except OSError as e:
            raise RecordError("%s: %s" % (_shown(name), e.strerror or e))
    return records


def _shown(text):
    """text for a message: control characters escaped (a file name could hold a terminal
    escape sequence)."""
    return "".join(c if c.isprintable() or c == " " else repr(c)[1:-1] for c in str(text))


def _read_stream(stream, index, name, warn, keep, records):
    """Appends the records of one open file (see read_records)."""
    # The first character that is not white space tells JSON from the tools' CSV.
    first = ""
    head = []
    for line in stream:
        head.append(line)
        first = line.lstrip()[:1]
        if first:
            break
    if not first:
        return

    def lines():
        yield from head
        yield from stream

    def add(value):
        if isinstance(value, dict):
            if keep is not None:
                value = {k: v for k, v in value.items() if k in keep}
            value["_file"] = index
            records.append(value)

    if first not in "[{":
        found = False
        for record in _csv_records(lines(), name):
            found = True
            add(record)
        if not found:
            raise RecordError("%s: neither JSON records nor the tools' CSV" % _shown(name))
        return
    if first == "[":
        # One JSON array, read whole; else JSON lines whose first record is an array.
        text = "".join(lines())
        try:
            values = json.loads(text)
        except (ValueError, RecursionError):
            values = None
        if isinstance(values, list):
            for value in values:
                add(value)
            return
        source = text.splitlines()
    else:
        source = lines()
    for number, line in enumerate(source, 1):
        if not line.strip():
            continue
        try:
            value = json.loads(line)
        except (ValueError, RecursionError):
            if warn:
                warn("%s:%d: not a JSON record, skipped" % (_shown(name), number))
            continue
        add(value)


# The columns that make a CSV the tools' records: the line-of-sight angles.
_CSV_POSE = ("yaw", "pitch", "roll")


def _csv_records(lines, name="CSV"):
    """The rows of the tools' CSV output (--format csv) as records, one at a time: numbers
    where a cell holds one, None where it is empty; smoothed_* columns as the "smoothed"
    member. Raises RecordError when the header names no pose columns."""
    reader = csv.DictReader(lines)
    try:
        fields = reader.fieldnames or []
    except csv.Error as e:
        raise RecordError("%s: not the tools' CSV: %s" % (_shown(name), e))
    if not all(n in fields for n in _CSV_POSE):
        raise RecordError("%s: neither JSON records nor the tools' CSV (no %s columns)"
                          % (_shown(name), ", ".join(_CSV_POSE)))
    try:
        for row in reader:
            record, smoothed = {}, {}
            for column, cell in row.items():
                if column is None:
                    continue  # cells beyond the header
                value = None
                if cell not in (None, ""):
                    try:
                        value = int(cell)  # track and frame numbers stay integers
                    except ValueError:
                        try:
                            value = float(cell)
                        except ValueError:
                            value = cell
                if column.startswith("smoothed_"):
                    smoothed[column[len("smoothed_"):]] = value
                else:
                    record[column] = value
            if smoothed:
                record["smoothed"] = smoothed
            yield record
    except csv.Error as e:
        raise RecordError("%s:%d: not the tools' CSV: %s" % (_shown(name), reader.line_num, e))


def _field(record, name, smoothed):
    """A pose field of a record; with smoothed, the host's smoothed value (NaN where the
    record has none: smoothed and per-frame values are not mixed in one line)."""
    if smoothed:
        inner = record.get("smoothed")
        return _number(inner.get(name)) if isinstance(inner, dict) else math.nan
    return _number(record.get(name))


def series(records, x_axis="auto", camera=False, smoothed=False):
    """The tracks as {label: {"x": [...], "yaw": [...], ...}} and the x axis' label.

    x_axis: "time" (timestamp_ms, seconds), "frame", "index" (order in the input) or "auto"
    (time when every record of a face has timestamp_ms, else frame when every one has a
    frame number, else the index; one that is the same in every record is passed over).
    Records without a face (track null) are left out.
    """
    angles = CAMERA_ANGLES if camera else ANGLES
    several_files = len({r["_file"] for r in records}) > 1
    faces = []
    for order, record in enumerate(records):
        if "track" in record:
            if record["track"] is None or isinstance(record["track"], bool):
                continue  # a frame without a face
            key = "track %s" % record["track"]
        else:
            key = str(record.get("source", "records"))
            key = os.path.basename(key) or key
        if several_files:
            key = "%d: %s" % (record["_file"] + 1, key)
        faces.append((key, order, record))
    if not faces:
        raise RecordError("no records of a face to plot")

    def all_have(name):
        return all(not math.isnan(_number(r.get(name))) for _, _, r in faces)

    def varies(name):
        return len({_number(r.get(name)) for _, _, r in faces}) > 1

    if x_axis == "auto":
        # Records that all share one time or frame (single frames of several files, say)
        # are spread out in their order instead.
        x_axis = "index"
        for name, axis in (("timestamp_ms", "time"), ("frame", "frame")):
            if all_have(name) and (varies(name) or len(faces) == 1):
                x_axis = axis
                break
    label = {"time": "time (s)", "frame": "frame", "index": "record"}[x_axis]
    tracks = {}
    for key, order, record in faces:
        track = tracks.setdefault(key, {"x": []})
        if x_axis == "time":
            x = _number(record.get("timestamp_ms")) / 1000.0
        elif x_axis == "frame":
            x = _number(record.get("frame"))
        else:
            x = float(order)
        track["x"].append(x)
        for name, _ in angles:
            track.setdefault(name, []).append(_field(record, name, smoothed))
        for name in ("distance", "quality"):
            track.setdefault(name, []).append(_number(record.get(name)))
    return tracks, label


def plot(records, output, x_axis="auto", camera=False, smoothed=False, title=None):
    """Draws the records' pose over frames or time into output; returns the tracks."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    tracks, x_label = series(records, x_axis, camera, smoothed)
    angles = CAMERA_ANGLES if camera else ANGLES
    if not any(not math.isnan(v) for t in tracks.values() for name, _ in angles
               for v in t[name]):
        raise RecordError("no pose values to plot (%s)" % ", ".join(n for n, _ in angles))
    panels = list(angles)

    def has(name):
        return any(not math.isnan(v) and (name != "distance" or v > 0)
                   for t in tracks.values() for v in t[name])

    if has("distance"):
        panels.append(("distance", "distance (mm)"))
    if has("quality"):
        panels.append(("quality", "quality"))
    figure = Figure(figsize=(10, 1.9 * len(panels) + 0.8), constrained_layout=True)
    FigureCanvasAgg(figure)
    axes = figure.subplots(len(panels), 1, sharex=True, squeeze=False)[:, 0]
    for key, track in tracks.items():
        order = sorted(range(len(track["x"])), key=lambda i: track["x"][i])
        xs = [track["x"][i] for i in order]
        style = {"marker": "o", "markersize": 3} if len(xs) <= 60 else {}
        for ax, (name, _) in zip(axes, panels):
            ax.plot(xs, [track[name][i] for i in order], label=key, linewidth=1.2, **style)
    for ax, (name, text) in zip(axes, panels):
        ax.set_ylabel(text)
        ax.grid(True, alpha=0.3)
        if name == "quality":
            ax.axhline(QUALITY_THRESHOLD, color="grey", linestyle="--", linewidth=0.8)
            ax.set_ylim(-0.05, 1.05)
    axes[-1].set_xlabel(x_label)
    if len(tracks) > 4:  # beside the panels, where it hides no data
        axes[0].legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small")
    elif len(tracks) > 1 or title is None:
        axes[0].legend(loc="upper right", fontsize="small", ncol=len(tracks))
    frame = "camera frame" if camera else "line of sight"
    figure.suptitle(title or "head pose (%s%s)" % (frame, ", smoothed" if smoothed else ""))
    figure.savefig(output, dpi=110)
    return tracks


def main(argv=None):
    """The command line (python3 -m face_fit.plot); returns the exit status: 0 when the
    picture was written (NAME.png when the name has no extension), 1 when nothing could be
    plotted or written, 3 when memory ran out; a usage error exits with 2 (argparse)."""
    parser = argparse.ArgumentParser(
        prog="python3 -m face_fit.plot",
        description="Plots yaw, pitch and roll (and distance and quality) over frames or "
                    "time per track from face-fit or face-fit-dlib JSON-lines records.")
    parser.add_argument("records", nargs="+", help="JSON-lines files ('-': standard input)")
    parser.add_argument("-o", "--output", default="pose.png",
                        help="picture to write (.png, .svg, .pdf); default pose.png")
    parser.add_argument("--x", dest="x_axis", choices=("auto", "time", "frame", "index"),
                        default="auto", help="horizontal axis (default: time when the "
                        "records have timestamp_ms, else frame)")
    parser.add_argument("--camera", action="store_true",
                        help="plot the camera-frame angles (camera_yaw, ...) instead of "
                             "the line-of-sight ones")
    parser.add_argument("--smoothed", action="store_true",
                        help="plot face-fit-dlib's smoothed pose where the records have one")
    parser.add_argument("--title", help="title of the picture")
    args = parser.parse_args(argv)
    warn = lambda message: print("face_fit.plot: " + message, file=sys.stderr)
    # The file written: matplotlib adds .png to a name without an extension.
    output = args.output if os.path.splitext(args.output)[1] else args.output + ".png"
    try:
        records = read_records(args.records, warn, keep=_PLOTTED)
        tracks = plot(records, output, args.x_axis, args.camera, args.smoothed, args.title)
    except RecordError as e:
        warn(str(e))
        return 1
    except MemoryError:
        warn("out of memory")
        return 3
    except (RecursionError, OverflowError, IndexError) as e:  # values beyond what plots
        warn("cannot plot these records: %s: %s" % (type(e).__name__, _shown(e)))
        return 1
    except ImportError as e:
        warn("needs matplotlib (Debian: python3-matplotlib): %s" % e)
        return 1
    except (OSError, ValueError) as e:  # the picture could not be written
        warn("%s: %s" % (_shown(output), _shown(e)))
        return 1
    points = sum(len(t["x"]) for t in tracks.values())
    print("%s: %d track(s), %d records" % (_shown(output), len(tracks), points))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Plots head pose over time from the JSON-lines records of face-fit and face-fit-dlib.

    python3 -m face_fit.plot RECORDS.jsonl [MORE.jsonl ...] -o pose.png

Draws yaw, pitch and roll with the distance (camera frame) or the scale (line of sight), and
the quality, over the frames, or over time when the records carry timestamp_ms, one line per
track: face-fit-dlib's "track", else the record's "source" (face-fit: one line per input
file). The angles and the distance always come from one frame: --frame camera (the default
when the records have the camera-frame pose) or --frame line-of-sight; --frame relative
plots the angles from each track's neutral pose (the tools' --neutral-after N), empty before
it is set. --smoothed plots the
host's smoothed pose (angles and distance) for every quantity it smooths. Fields that are
missing or null (a frame without a face, a refused fit) leave gaps. Input is one JSON object
per line (a JSON array or a single object is read too); "-" reads standard input; the tools'
CSV output (--format csv) is read as well. Needs matplotlib (Debian: python3-matplotlib, for
/usr/bin/python3). The picture's format follows the output's extension (png, svg, pdf).
"""

import argparse
import csv
import io
import json
import math
import os
import sys

QUALITY_THRESHOLD = 0.5  # FACE_FIT_QUALITY_THRESHOLD

# What each panel plots in each frame: (record field, axis label); the last is the face's
# size or distance in that frame.
FRAMES = ("camera", "line-of-sight", "relative")
# Track keys of expression activations: the prefix and the activation's name.
BLENDSHAPE_PREFIX = "blendshape:"
QUANTITIES = {
    "camera": (("camera_yaw", "camera yaw (deg)"), ("camera_pitch", "camera pitch (deg)"),
               ("camera_roll", "camera roll (deg)"), ("distance", "distance (mm)")),
    "line-of-sight": (("yaw", "yaw (deg)"), ("pitch", "pitch (deg)"), ("roll", "roll (deg)"),
                      ("scale", "scale (px per model unit)")),
    # From the neutral pose (the tools' --neutral-after), beside the distance.
    "relative": (("relative_yaw", "relative yaw (deg)"),
                 ("relative_pitch", "relative pitch (deg)"),
                 ("relative_roll", "relative roll (deg)"), ("distance", "distance (mm)")),
}
# Up to this many tracks get the qualitative palette, more a perceptual colour map.
PALETTE_SIZE = 10
# The members of a record that the plots read (the rest, such as the landmark arrays, are
# dropped as the records are read).
_PLOTTED = frozenset(("source", "track", "frame", "timestamp_ms", "quality", "smoothed") +
                     tuple(n for q in QUANTITIES.values() for n, _ in q))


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


def _smoothed_distance(inner):
    """The length of the host's smoothed translation (a JSON list, or CSV translation_x,
    translation_y, translation_z), NaN when it has none."""
    values = inner.get("translation")
    if not isinstance(values, list):
        values = [inner.get("translation_" + axis) for axis in "xyz"]
    values = [_number(v) for v in values]
    if len(values) != 3 or any(math.isnan(v) for v in values):
        return math.nan
    return math.sqrt(sum(v * v for v in values))


def _field(record, name, smoothed):
    """A field of a record; with smoothed, the host's smoothed value (NaN where the record
    has none: smoothed and per-frame values are not mixed in one line). The quality is
    per frame either way (the host does not smooth it)."""
    if smoothed and name != "quality":
        inner = record.get("smoothed")
        if not isinstance(inner, dict):
            return math.nan
        if name == "distance":
            return _smoothed_distance(inner)
        return _field(inner, name, False)
    if name.startswith(BLENDSHAPE_PREFIX):
        activation = name[len(BLENDSHAPE_PREFIX):]
        values = record.get("blendshapes")
        if not isinstance(values, dict):  # CSV: one column per activation
            return _number(record.get("blendshape_" + activation))
        return _number(values.get(activation))
    return _number(record.get(name))


def default_frame(records):
    """"camera" when any record has a camera-frame pose, else "line-of-sight"."""
    for record in records:
        if not math.isnan(_number(record.get("camera_yaw"))):
            return "camera"
    return "line-of-sight"


def series(records, x_axis="auto", frame="line-of-sight", smoothed=False, blendshapes=None):
    """The tracks as {label: {"x": [...], "yaw": [...], ...}} and the x axis' label.

    frame: "camera" (camera_yaw, camera_pitch, camera_roll and distance), "line-of-sight"
    (yaw, pitch, roll and scale) or "relative" (relative_yaw, relative_pitch, relative_roll
    from the neutral pose, and distance); each track also has "quality".
    x_axis: "time" (timestamp_ms, seconds), "frame", "index" (order in the input) or "auto"
    (time when every record of a face has timestamp_ms, else frame when every one has a
    frame number, else the index; one that is the same in every record is passed over).
    blendshapes: names of expression activations (e.g. ["jawOpen"]): the tracks hold those
    (keys BLENDSHAPE_PREFIX + name) and the quality in place of the pose.
    Records without a face (track null) are left out.
    """
    if frame not in QUANTITIES:
        raise ValueError("frame must be one of %s, not %r" % (", ".join(FRAMES), frame))
    quantities = QUANTITIES[frame] + (("quality", "quality"),)
    if blendshapes:
        quantities = tuple((BLENDSHAPE_PREFIX + n, n) for n in blendshapes) + (
            ("quality", "quality"),)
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
        for name, _ in quantities:
            track.setdefault(name, []).append(_field(record, name, smoothed))
    return tracks, label


def track_colours(count):
    """count distinct colours: the qualitative tab10 palette up to PALETTE_SIZE tracks, else
    evenly spaced along the perceptual colour map viridis (its lightest end left out, which
    is hard to see on white)."""
    from matplotlib import colormaps
    if count <= PALETTE_SIZE:
        return [colormaps["tab10"](k) for k in range(count)]
    cmap = colormaps["viridis"]
    return [cmap(0.9 * k / (count - 1)) for k in range(count)]


def _import_error_text(error):
    """What to say when matplotlib cannot be imported: whether it is missing for this
    Python (perhaps installed for Debian's), or installed but broken."""
    import importlib.util
    name = getattr(error, "name", None) or ""
    here = "%s (Python %d.%d)" % (sys.executable, sys.version_info[0], sys.version_info[1])
    if name.split(".")[0] == "matplotlib" and importlib.util.find_spec("matplotlib") is None:
        text = "matplotlib is not installed for %s" % here
        debian = "/usr/bin/python3"
        if (os.path.realpath(sys.executable) != os.path.realpath(debian)
                and os.path.exists(debian)):
            text += ("; Debian's python3-matplotlib serves %s: run %s -m face_fit.plot, or "
                     "install matplotlib for this Python" % (debian, debian))
        else:
            text += " (Debian: apt-get install python3-matplotlib)"
        return text
    return "matplotlib is installed for %s but could not be imported: %s" % (here, error)


def plot(records, output, x_axis="auto", frame=None, smoothed=False, title=None,
         blendshapes=None):
    """Draws the records' pose over frames or time into output; returns the tracks.

    frame: "camera", "line-of-sight" or None (camera when the records have it).
    blendshapes: names of expression activations to draw (one panel each, 0 to 1) in place
    of the pose."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    frame = frame or default_frame(records)
    tracks, x_label = series(records, x_axis, frame, smoothed, blendshapes)

    def has(name):
        return any(not math.isnan(v) and (name not in ("distance", "scale") or v > 0)
                   for t in tracks.values() for v in t[name])

    quality = "quality (per frame)" if smoothed else "quality"
    quantities = QUANTITIES[frame]
    if blendshapes:
        quantities = tuple((BLENDSHAPE_PREFIX + n, n) for n in blendshapes)
        missing = [n for n, _ in quantities if not has(n)]
        if missing:
            raise RecordError("the records hold no %sactivation %s"
                              % ("smoothed " if smoothed else "",
                                 ", ".join(n[len(BLENDSHAPE_PREFIX):] for n in missing)))
    panels = [(n, t) for n, t in quantities + (("quality", quality),) if has(n)]
    if not panels:
        raise RecordError("the records hold no %s%s pose to plot"
                          % ("smoothed " if smoothed else "", frame))
    # The legend gets a column of its own on the right, so every panel keeps its width.
    legend = len(tracks) > 1
    longest = max(len(k) for k in tracks)
    height = 1.9 * len(panels) + 0.8
    rows_per_column = max(1, int(height * 72 / 14))  # "small" legend lines
    columns = -(-len(tracks) // rows_per_column)
    legend_width = columns * (0.45 + 0.075 * longest) if legend else 0.0
    figure = Figure(figsize=(10 + legend_width, height), constrained_layout=True)
    FigureCanvasAgg(figure)
    grid = figure.add_gridspec(len(panels), 2 if legend else 1,
                               width_ratios=[10, legend_width] if legend else None)
    axes = []
    for row in range(len(panels)):
        axes.append(figure.add_subplot(grid[row, 0], sharex=axes[0] if axes else None))
    colours = track_colours(len(tracks))
    lines = []
    for colour, (key, track) in zip(colours, tracks.items()):
        order = sorted(range(len(track["x"])), key=lambda i: track["x"][i])
        xs = [track["x"][i] for i in order]
        style = {"marker": "o", "markersize": 3} if len(xs) <= 60 else {}
        for ax, (name, _) in zip(axes, panels):
            line, = ax.plot(xs, [track[name][i] for i in order], label=key, linewidth=1.2,
                            color=colour, **style)
        lines.append(line)
    for ax, (name, text) in zip(axes, panels):
        ax.set_ylabel(text)
        ax.grid(True, alpha=0.3)
        if name == "quality":
            ax.axhline(QUALITY_THRESHOLD, color="grey", linestyle="--", linewidth=0.8)
            ax.set_ylim(-0.05, 1.05)
        elif name.startswith(BLENDSHAPE_PREFIX):
            ax.set_ylim(-0.05, 1.05)
        if ax is not axes[-1]:
            ax.tick_params(labelbottom=False)
    axes[-1].set_xlabel(x_label)
    if legend:
        holder = figure.add_subplot(grid[:, 1])
        holder.axis("off")
        holder.legend(lines, list(tracks), loc="upper left", fontsize="small", ncol=columns,
                      frameon=False, borderaxespad=0.0)
    frame_text = {"camera": "camera frame", "line-of-sight": "line of sight",
                  "relative": "from the neutral pose"}[frame]
    what = "expression activations" if blendshapes else "head pose (%s)" % frame_text
    figure.suptitle(title or "%s%s" % (what, " (smoothed)" if smoothed else ""))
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
    parser.add_argument("--frame", choices=FRAMES,
                        help="the frame of the angles and the distance: camera (camera_yaw, "
                             "..., distance; the default when the records have it), "
                             "line-of-sight (yaw, ..., and the scale) or relative "
                             "(relative_yaw, ...: from the neutral pose of --neutral-after)")
    parser.add_argument("--camera", dest="frame", action="store_const", const="camera",
                        help="the same as --frame camera")
    parser.add_argument("--smoothed", action="store_true",
                        help="plot face-fit-dlib's smoothed pose (angles and distance) where "
                             "the records have one")
    parser.add_argument("--blendshapes", metavar="NAME,...",
                        help="plot these expression activations (e.g. jawOpen,eyeBlinkLeft) "
                             "in place of the pose")
    parser.add_argument("--title", help="title of the picture")
    args = parser.parse_args(argv)
    names = [n for n in (args.blendshapes or "").split(",") if n]
    warn = lambda message: print("face_fit.plot: " + message, file=sys.stderr)
    try:
        import matplotlib  # noqa: F401
    except ImportError as e:
        warn(_import_error_text(e))
        return 1
    # The file written: matplotlib adds .png to a name without an extension.
    output = args.output if os.path.splitext(args.output)[1] else args.output + ".png"
    try:
        keep = _PLOTTED | {"blendshapes"} | {"blendshape_" + n for n in names}
        records = read_records(args.records, warn, keep=keep)
        tracks = plot(records, output, args.x_axis, args.frame, args.smoothed, args.title,
                      names or None)
    except RecordError as e:
        warn(str(e))
        return 1
    except MemoryError:
        warn("out of memory")
        return 3
    except (RecursionError, OverflowError, IndexError) as e:  # values beyond what plots
        warn("cannot plot these records: %s: %s" % (type(e).__name__, _shown(e)))
        return 1
    except (OSError, ValueError) as e:  # the picture could not be written
        warn("%s: %s" % (_shown(output), _shown(e)))
        return 1
    points = sum(len(t["x"]) for t in tracks.values())
    print("%s: %d track(s), %d records" % (_shown(output), len(tracks), points))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Runs face-fit-dlib on images, folders or a video and plots the head pose it found.

    python3 examples/python/plot_host_records.py examples/data/megamind_3s.mp4 -o pose.png
    python3 examples/python/plot_host_records.py photos/ --records photos.jsonl -o pose.svg

The host writes one JSON line per face per frame (--output); face_fit.plot draws yaw, pitch
and roll (and distance and quality) per track over time. Arguments after "--" go to the
host (for example -- --focal 900 --smooth); pictures of images are not written unless
they ask for --annotate-dir. The host is --host, else $FACE_FIT_DLIB_HOST,
else face-fit-dlib on PATH, else build/apps/face-fit-dlib of this repository.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from face_fit import plot

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def find_host(given):
    candidates = [given, os.environ.get("FACE_FIT_DLIB_HOST"), shutil.which("face-fit-dlib"),
                  os.path.join(REPO, "build", "apps", "face-fit-dlib")]
    for path in candidates:
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    sys.exit("face-fit-dlib not found: build it (make demo) or give --host")


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    host_args = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("inputs", nargs="+", help="images, folders or videos for the host")
    parser.add_argument("-o", "--output", default="pose.png", help="the plot (png, svg, pdf)")
    parser.add_argument("--records", help="keep the host's JSON lines in this file")
    parser.add_argument("--host", help="path of face-fit-dlib")
    parser.add_argument("--camera", action="store_true", help="plot camera-frame angles")
    args = parser.parse_args(argv)

    host = find_host(args.host)
    with tempfile.TemporaryDirectory() as tmp:
        records = args.records or os.path.join(tmp, "records.jsonl")
        # A list of arguments, no shell: file names are passed as they are.
        command = [host, "--output", records] + host_args
        if "--annotate-dir" not in host_args:
            command.append("--no-annotate")  # no NAME_fit.png beside the caller
        # A name that starts with "-" is not taken for an option ("-" is standard input).
        command += [p if p == "-" or not p.startswith("-") else os.path.join(".", p)
                    for p in args.inputs]
        done = subprocess.run(command)
        if done.returncode != 0 and not os.path.exists(records):
            sys.exit("face-fit-dlib failed (exit status %d)" % done.returncode)
        plot_args = [records, "-o", args.output] + (["--camera"] if args.camera else [])
        return plot.main(plot_args)


if __name__ == "__main__":
    sys.exit(main())

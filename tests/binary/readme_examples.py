"""Runs the README's Python and command-line examples as they stand there.

Usage: readme_examples.py README SOURCE_DIR TOOLS_DIR   (FACE_FIT_LIBRARY: the library)

The Python block runs with `landmarks` set to a real detection; the shell block runs with
bash in a temporary folder that links the repository's tests/, examples/, python/ and the
built tools as build/apps, with the tools first on PATH and this interpreter as python3. Exit status 77 (skipped) when the dlib
host was not built.
"""

import json
import os
import re
import subprocess
import sys
import tempfile


def block(readme, marker, language):
    """The code block that follows <!-- marker --> in the README."""
    found = re.search(r"<!-- %s -->\n```%s\n(.*?)```" % (marker, language), readme, re.S)
    if not found:
        sys.exit("README: no ```%s block after <!-- %s -->" % (language, marker))
    return found.group(1)


def main(readme_path, source_dir, tools_dir):
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    if not os.path.exists(os.path.join(tools_dir, "face-fit-dlib")):
        print("face-fit-dlib was not built (dlib not found): skipped")
        return 77
    sys.path.insert(0, os.path.join(source_dir, "python"))
    with open(os.path.join(source_dir, "tests/data/landmarks/astronaut_f0.json")) as f:
        landmarks = json.load(f)["landmarks"]

    # Python: prints the camera-frame pose of a plausible face.
    code = block(readme, "readme-python-example", "python")
    with tempfile.TemporaryFile("w+") as out:
        saved, sys.stdout = sys.stdout, out
        try:
            exec(compile(code, "README.md (Python example)", "exec"), {"landmarks": landmarks})
        finally:
            sys.stdout = saved
        out.seek(0)
        printed = out.read().split()
    if len(printed) < 4:
        sys.exit("the Python example printed %r" % printed)
    print("Python example: camera yaw, pitch, roll, distance", printed[:4])

    # The command line, in a folder of its own.
    shell = block(readme, "readme-shell-example", "sh")
    with tempfile.TemporaryDirectory() as work:
        # The repository's layout as the block expects it: build/apps holds the tools.
        for name in ("tests", "examples", "python"):
            os.symlink(os.path.join(source_dir, name), os.path.join(work, name))
        os.mkdir(os.path.join(work, "build"))
        os.symlink(os.path.abspath(tools_dir), os.path.join(work, "build", "apps"))
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        os.symlink(sys.executable, os.path.join(bin_dir, "python3"))
        env = dict(os.environ, PATH=os.pathsep.join([tools_dir, bin_dir, os.environ["PATH"]]),
                   PYTHONPATH=os.path.join(source_dir, "python"), PYTHONDONTWRITEBYTECODE="1")
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", shell], cwd=work, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(run.stdout)
        if run.returncode != 0:
            sys.exit("the command-line example failed with status %d" % run.returncode)
        with open(os.path.join(work, "poses.csv")) as f:
            rows = f.read().splitlines()
        landmark_files = [n for n in os.listdir(os.path.join(source_dir, "tests/data/landmarks"))
                          if n.endswith(".json")]
        if len(rows) != 1 + len(landmark_files):
            sys.exit("poses.csv has %d lines for %d files" % (len(rows), len(landmark_files)))
        for name in ("faces.jsonl", "clip.jsonl", "pose.png"):
            if os.path.getsize(os.path.join(work, name)) == 0:
                sys.exit("the command-line example left %s empty" % name)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: readme_examples.py README SOURCE_DIR TOOLS_DIR")
    sys.exit(main(*sys.argv[1:]))

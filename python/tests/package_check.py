"""Builds the wheel from a copy of the source tree, installs it into a fresh virtual
environment and fits a real frame there, from outside the source tree; runs face_fit.track
on a video clip with the host the wheel carries (records as they come, and a CSV file); then
places the package with `cmake --install` (FACE_FIT_PYTHON_INSTALL_DIR) and fits with that.

    package_check.py SOURCE_DIR LANDMARKS_JSON EXPECTED_VERSION [VIDEO]

With VIDEO (given when the build has face-fit-dlib) the wheel must carry the host.

Offline: pip runs with --no-index and --no-build-isolation (Debian's setuptools and wheel);
the venv sees the system's packages (numpy).
"""

import glob
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

# Run in the venv: imports the installed package and fits the frame.
FIT_CODE = r"""
import json, os, sys
import face_fit
frame = json.load(open(sys.argv[1]))
with face_fit.Fitter() as fitter:
    r = fitter.fit(frame["landmarks"], frame["width"], frame["height"])
    out = {"version": face_fit.__version__, "library": face_fit.library_path(),
           "package": os.path.dirname(face_fit.__file__), "yaw": r.yaw, "error": r.error}
    full = fitter.fit_frame(frame["landmarks"], frame["width"], frame["height"])
    out["quality"] = full.quality
    out["distance"] = full.distance
print(json.dumps(out))
"""


# Run in the venv: face_fit.track over the clip, streamed and into a CSV file.
TRACK_CODE = r"""
import csv, json, os, sys
import face_fit
video, table = sys.argv[1:3]
records = list(face_fit.track(video, focal_length=400))
columns = face_fit.records_to_columns(records)
face_fit.track(video, focal_length=400, to=table)
with open(table, newline="") as f:
    rows = [r for r in csv.DictReader(f)]
faces = [r for r in rows if r["status"] == "ok"]
print(json.dumps({
    "host": face_fit.host_path(), "package": os.path.dirname(face_fit.__file__),
    "records": len(records), "frames": sorted({r.frame for r in records}),
    "tracks": sorted({r.track for r in records}), "ok": sum(r.ok for r in records),
    "first": repr(records[0]), "column_lengths": sorted({len(v) for v in columns.values()}),
    "csv_frames": len({r["frame"] for r in rows}), "csv_faces": len(faces),
    "csv_matches": all(abs(float(row["camera_yaw"]) - r.camera_yaw) < 1e-4
                       for row, r in zip(faces, [r for r in records if r.ok])),
}))
"""


def stripped(path):
    """True when the ELF file has no debug information and no symbol table."""
    sections = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True,
                              check=True).stdout
    return ".debug_info" not in sections and " .symtab " not in sections


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def copy_source(source, target):
    """The source tree without version control, build folders and caches."""
    def ignore(folder, names):
        top = os.path.abspath(folder) == os.path.abspath(source)
        return [n for n in names
                if n in (".git", "__pycache__") or n.endswith(".egg-info")
                or (top and n.startswith("build"))]
    shutil.copytree(source, target, ignore=ignore, symlinks=True)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "FACE_FIT_LIBRARY", "FACE_FIT_DLIB_HOST", "LD_LIBRARY_PATH",
                         "PYTHONHOME")}
    env.update(extra)
    return env


def fit_there(python, landmarks, cwd, env):
    proc = subprocess.run([python, "-c", FIT_CODE, landmarks], cwd=cwd, env=env,
                          capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit("fitting with %s failed:\n%s%s" % (python, proc.stdout, proc.stderr))
    return json.loads(proc.stdout)


def check_fit(result, expected_version, inside):
    print(json.dumps(result, indent=1))
    assert result["version"] == expected_version, result
    assert os.path.abspath(result["library"]).startswith(os.path.abspath(inside)), result
    assert os.path.dirname(os.path.abspath(result["library"])) == result["package"], result
    assert abs(result["yaw"]) < 90 and 0 < result["error"] < 100, result
    assert result["quality"] >= 0.5 and 300 < result["distance"] < 3000, result


def check_track(python, video, cwd, package):
    """face_fit.track in the venv, with no face_fit variables in the environment: the host
    must be the wheel's."""
    table = os.path.join(cwd, "poses.csv")
    proc = subprocess.run([python, "-c", TRACK_CODE, video, table], cwd=cwd,
                          env=clean_env(PATH="/usr/bin:/bin"), capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit("face_fit.track in the venv failed:\n%s%s" % (proc.stdout, proc.stderr))
    result = json.loads(proc.stdout)
    print(json.dumps(result, indent=1))
    assert result["host"] == os.path.join(package, "face-fit-dlib"), result
    # The clip has one face in most of its 72 frames, its track 0 (and a short false
    # detection or two).
    assert 60 <= result["records"] <= 80 and result["tracks"][0] == 0, result
    assert result["ok"] == result["records"] == result["csv_faces"], result
    assert result["frames"] == sorted(result["frames"]) and result["frames"][-1] == 71, result
    assert result["csv_frames"] == 72 and result["csv_matches"], result
    assert result["column_lengths"] == [result["records"]], result


SKIP = 77  # ctest's SKIP_RETURN_CODE


def main():
    source, landmarks, expected_version = sys.argv[1:4]
    video = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
    for module in ("pip", "setuptools", "wheel", "ensurepip"):
        if importlib.util.find_spec(module) is None:
            print("skipped: %s is not installed for %s" % (module, sys.executable))
            sys.exit(SKIP)
    if shutil.which("cmake") is None:
        print("skipped: no cmake on PATH")
        sys.exit(SKIP)
    landmarks = os.path.abspath(landmarks)
    with tempfile.TemporaryDirectory(prefix="face_fit_package_") as tmp:
        tree = os.path.join(tmp, "source")
        copy_source(source, tree)
        env = clean_env()
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        dist = os.path.join(tmp, "dist")
        run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
             "--no-index", "--wheel-dir", dist, tree], env=env, cwd=tmp)
        wheels = glob.glob(os.path.join(dist, "face_fit-*.whl"))
        assert len(wheels) == 1, wheels
        wheel = wheels[0]
        print("wheel %s: %d bytes" % (os.path.basename(wheel), os.path.getsize(wheel)))
        with zipfile.ZipFile(wheel) as z:
            names = z.namelist()
            metadata = z.read("face_fit-%s.dist-info/METADATA" % expected_version).decode()
        assert "face_fit/libface_fit.so.0" in names, names
        if video:
            assert "face_fit/face-fit-dlib" in names, names
        assert "face_fit/_version.py" in names, names
        assert "License: MIT" in metadata, metadata[:500]
        assert "License :: OSI Approved :: MIT License" in metadata
        if os.path.exists(os.path.join(source, "LICENSE")):
            info = "face_fit-%s.dist-info/LICENSE" % expected_version
            assert info in names, names
            with zipfile.ZipFile(wheel) as z:
                assert "MIT License" in z.read(info).decode(), info

        venv = os.path.join(tmp, "venv")
        run([sys.executable, "-m", "venv", "--system-site-packages", venv])
        python = os.path.join(venv, "bin", "python")
        run([python, "-m", "pip", "install", "--no-index", "--no-deps", wheel], env=env)
        elsewhere = os.path.join(tmp, "elsewhere")
        os.mkdir(elsewhere)
        check_fit(fit_there(python, landmarks, elsewhere, clean_env()), expected_version, venv)
        package = glob.glob(os.path.join(venv, "lib", "python3*", "site-packages", "face_fit"))
        assert len(package) == 1, package
        binaries = [os.path.join(package[0], "libface_fit.so.0")]
        if video:
            binaries.append(os.path.join(package[0], "face-fit-dlib"))
        for path in binaries:
            print("%s: %d bytes" % (path, os.path.getsize(path)))
            assert stripped(path), "%s is not stripped" % path
        if video:
            check_track(python, video, elsewhere, package[0])

        # cmake --install places the package under a prefix of one's choice.
        cmake_build = os.path.join(tree, "build-python", "cmake")
        site = os.path.join("lib", "python3", "dist-packages")
        prefix = os.path.join(tmp, "prefix")
        run(["cmake", "-S", tree, "-B", cmake_build,
             "-DFACE_FIT_PYTHON_INSTALL_DIR=" + os.path.join(site, "face_fit")],
            stdout=subprocess.DEVNULL)
        run(["cmake", "--install", cmake_build, "--prefix", prefix, "--component", "python"])
        check_fit(fit_there(sys.executable, landmarks, elsewhere,
                            clean_env(PYTHONPATH=os.path.join(prefix, site))),
                  expected_version, prefix)
    print("package check passed")


if __name__ == "__main__":
    main()

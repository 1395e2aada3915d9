"""Builds the wheel from a copy of the source tree, installs it into a fresh virtual
environment and fits a real frame there, from outside the source tree; then places the
package with `cmake --install` (FACE_FIT_PYTHON_INSTALL_DIR) and fits with that.

    package_check.py SOURCE_DIR LANDMARKS_JSON EXPECTED_VERSION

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
           if k not in ("PYTHONPATH", "FACE_FIT_LIBRARY", "LD_LIBRARY_PATH", "PYTHONHOME")}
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


SKIP = 77  # ctest's SKIP_RETURN_CODE


def main():
    source, landmarks, expected_version = sys.argv[1:4]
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

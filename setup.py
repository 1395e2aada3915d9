"""Builds the Python package face_fit (metadata in pyproject.toml).

The pure-Python binding comes from python/face_fit; the build step configures this CMake
project in Release (no tests or benchmarks), builds the shared library and, when dlib and
OpenCV are installed, the detector host face-fit-dlib that face_fit.track runs, and lets
`cmake --install --component python --strip` place them, with _version.py, inside the
package. Needs CMake and a C++17 compiler; the host needs libdlib-dev, libdlib-data,
libopencv-dev and libcli11-dev (without them the package has no host, and says so).
FACE_FIT_CMAKE_ARGS adds CMake arguments (for example -DFACE_FIT_MODEL_DIR=...);
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: all cores).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without the wheel package (e.g. setup.py build)
    bdist_wheel = None

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = "build-python"  # not build/, which the README's CMake commands use


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        match = re.search(r"project\(\s*face_fit\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not match:
        sys.exit("setup.py: no project(face_fit VERSION ...) in CMakeLists.txt")
    return match.group(1)


class build_py_with_library(build_py):
    """Copies the Python files, then builds the shared library into the package."""

    def run(self):
        build_py.run(self)
        if self.dry_run:
            return
        if shutil.which("cmake") is None:
            sys.exit("setup.py: building face_fit needs CMake 3.16+ on PATH (Debian: cmake), "
                     "a C++17 compiler and Eigen 3.3+ (libeigen3-dev)")
        cmake_dir = os.path.join(ROOT, BUILD_BASE, "cmake")
        package_dir = os.path.abspath(os.path.join(self.build_lib, "face_fit"))
        configure = ["cmake", "-S", ROOT, "-B", cmake_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DFACE_FIT_BUILD_TESTS=OFF", "-DFACE_FIT_BUILD_BENCH=OFF",
                     "-DFACE_FIT_PYTHON_INSTALL_DIR=" + package_dir]
        configure += shlex.split(os.environ.get("FACE_FIT_CMAKE_ARGS", ""))
        # The tools' build needs CLI11; without it, the library alone.
        if subprocess.call(configure + ["-DFACE_FIT_BUILD_APPS=ON"]) != 0:
            self.warn("configuring with the tools failed (see above): building the library "
                      "only, without the detector host face-fit-dlib")
            shutil.rmtree(cmake_dir, ignore_errors=True)
            subprocess.check_call(configure + ["-DFACE_FIT_BUILD_APPS=OFF"])
        build = ["cmake", "--build", cmake_dir, "--target", "face_fit_python_package"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        for command in (build, ["cmake", "--install", cmake_dir, "--component", "python",
                                "--strip"]):
            self.announce("running " + " ".join(command), level=2)
            subprocess.check_call(command)
        if not os.path.exists(os.path.join(package_dir, "face-fit-dlib")):
            self.warn("the package has no detector host face-fit-dlib, so face_fit.track "
                      "will look for one on PATH: it is built when dlib and OpenCV are "
                      "installed (Debian: libdlib-dev libdlib-data libopencv-dev "
                      "libcli11-dev); install them and build the package again")


class BinaryDistribution(Distribution):
    """The package holds a native library: its wheel is for one platform."""

    def has_ext_modules(self):
        return True


commands = {"build_py": build_py_with_library}
if bdist_wheel is not None:
    class bdist_wheel_any_python(bdist_wheel):
        """The library is loaded with ctypes, so any Python 3 on the platform can use it."""

        def get_tag(self):
            _, _, platform = bdist_wheel.get_tag(self)
            return "py3", "none", platform

    commands["bdist_wheel"] = bdist_wheel_any_python

setup(
    version=project_version(),
    distclass=BinaryDistribution,
    cmdclass=commands,
    options={"build": {"build_base": BUILD_BASE},
             "egg_info": {"egg_base": BUILD_BASE}},
)

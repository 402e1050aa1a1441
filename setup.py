"""Builds the quorlex extension with CMake (the core and the module alone) for pip.

    pip install --no-build-isolation .

needs cmake, a C++17 compiler, pybind11 (Debian's pybind11-dev), the Python headers and the core's
own libraries (zlib, libnifti2, GDCM; OSMesa and libpng for render()); nothing is downloaded. The
version is the CMake project's.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        return re.search(r"project\(quorlex VERSION ([0-9.]+)", cmake_lists.read()).group(1)


class CMakeBuild(build_ext):
    """Configures the source tree with QUORLEX_PYTHON_ONLY for this interpreter, builds the module
    target and puts the module and its type stubs where setuptools installs from."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DQUORLEX_PYTHON_ONLY=ON", "-DPython3_EXECUTABLE=" + sys.executable])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", build, "--target", "quorlex_python", "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "quorlex*.so"))
        if len(built) != 1:
            raise RuntimeError("the CMake build left %d quorlex modules in %s" % (len(built), build))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)
        shutil.copyfile(os.path.join(ROOT, "python", "quorlex.pyi"),
                        os.path.join(os.path.dirname(target), "quorlex.pyi"))


setup(version=project_version(), ext_modules=[Extension("quorlex", sources=[])],
      cmdclass={"build_ext": CMakeBuild})

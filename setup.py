"""pip install --no-build-isolation --no-index .  (from this folder)

Builds the module vistrel._vistrel with CMake, offline, for the Python that runs
pip (Debian's NumPy and pybind11 serve it), and installs the package with its
own copy of the cascade files, so that vistrel.Model finds them from any folder.
"""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(ROOT, "build-python")
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DVISTREL_TESTS=OFF", "-DVISTREL_PYTHON=ON",
            "-DPython_EXECUTABLE=" + sys.executable])
        jobs = str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", build, "--target", "_vistrel", "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "vistrel", "_vistrel*.so"))
        if len(built) != 1:
            sys.exit("setup.py: the module was not built in " + build)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)
        data = os.path.join(os.path.dirname(target), "data")
        os.makedirs(data, exist_ok=True)
        for cascade in glob.glob(os.path.join(ROOT, "data", "haarcascade_*.xml")):
            shutil.copy(cascade, data)


setup(
    name="vistrel",
    version="2019.1",
    description="Video saliency maps and their evaluation: the seven standard metrics, "
                "exactly as the Vistrel programs score",
    packages=["vistrel"],
    package_dir={"": "python"},
    package_data={"vistrel": ["py.typed"]},
    ext_modules=[Extension("vistrel._vistrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)

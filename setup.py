"""pip install --no-build-isolation --no-index .  (from this folder)

Builds the module vistrel._vistrel with CMake, offline, for the Python that runs
pip (Debian's NumPy and pybind11 serve it), and installs the package with its
own copy of the six cascade files, so that vistrel.Model finds them from any
folder. Each is taken from data/, else (the four of OpenCV) from Debian's
opencv-data; when one is in neither, nothing is built and the line says which
and where they come from.
"""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(ROOT, "data")
OPENCV_DATA = "/usr/share/opencv4/haarcascades"
# The face cue's cascades (cues/faces.h), the last two only in data/ (scripts/setup.sh
# takes them out of Debian's node-opencv, checked by their sha256).
CASCADES = ["haarcascade_frontalface_default.xml", "haarcascade_profileface.xml",
            "haarcascade_eye.xml", "haarcascade_eye_tree_eyeglasses.xml",
            "haarcascade_mcs_mouth.xml", "haarcascade_mcs_nose.xml"]


def cascade_files():
    """The path of each cascade file; exits naming those found nowhere."""
    found, missing = [], []
    for name in CASCADES:
        places = [os.path.join(DATA, name), os.path.join(OPENCV_DATA, name)]
        path = next((p for p in places if os.path.isfile(p) and os.path.getsize(p) > 0), None)
        (found if path else missing).append(path or name)
    if missing:
        sys.exit("setup.py: cascade files that vistrel.Model needs are missing: " +
                 ", ".join(missing) + " (looked in " + DATA + " and " + OPENCV_DATA +
                 "); bash scripts/setup.sh puts all six in data/")
    return found


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cascades = cascade_files()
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
        for cascade in cascades:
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

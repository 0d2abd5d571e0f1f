"""The Python module built by pip: CMake builds the extension (target
vocoder_python, python/CMakeLists.txt) in build-pip/, for the interpreter
that runs pip, and setuptools packages it with python/vocoder."""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# Not build/, the usual CMake build folder of the tree.
BUILD_BASE = "build-pip"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(vocoder VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    """Configures the project with only the module on, builds it and puts
    the shared object where setuptools expects the extension."""

    def build_extension(self, ext):
        build = os.path.join(ROOT, BUILD_BASE, "cmake")
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_TESTING=OFF", "-DVOCODER_BUILD_BENCHMARKS=OFF", "-DVOCODER_BUILD_TOOLS=OFF",
            "-DVOCODER_BUILD_PLUGIN=OFF", "-DVOCODER_BUILD_PYTHON=ON",
            "-DPython_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build, "--target", "vocoder_python",
                               "--parallel", str(os.cpu_count() or 1)])
        stage = os.path.join(build, "python", "vocoder")
        built = [name for name in os.listdir(stage) if name.startswith("_vocoder.")]
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(stage, built[0]), target)


os.makedirs(os.path.join(ROOT, BUILD_BASE), exist_ok=True)
setup(
    name="vocoder",
    version=project_version(),
    description="A channel vocoder on NumPy arrays",
    license="ISC",
    classifiers=["License :: OSI Approved :: ISC License (ISCL)"],
    packages=["vocoder"],
    package_dir={"": "python"},
    package_data={"vocoder": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("vocoder._vocoder", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)

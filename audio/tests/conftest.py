"""Puts the built module and the host's stand-in modules on the path.

The tests run on Debian's /usr/bin/python3, the interpreter that has NumPy.
HOME points at a fresh folder before the module is imported, so the paths
it works out at import lie in a folder of the test run's own.
"""
import os
import pathlib
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
HOST = HERE / "host"
MODULE_DIR = os.environ.get("FERROW_AUDIO_DIR")
if not MODULE_DIR:
    raise RuntimeError("FERROW_AUDIO_DIR must name the folder of the built ferrow_audio module")

os.environ["HOME"] = tempfile.mkdtemp(prefix="ferrow-home-")

# In a sanitizer build the sanitizer's runtime is preloaded for the module's
# sake. It is meant for this interpreter and the Python hosts the tests start
# (`host_env`), not for the programs the tests and the module run: ps and
# espeak-ng hang under it.
SANITIZER_PRELOAD = os.environ.pop("LD_PRELOAD", None)


def host_env(**changes):
    """The environment for another Python host that loads the module."""
    env = dict(os.environ, **changes)
    if SANITIZER_PRELOAD:
        env["LD_PRELOAD"] = SANITIZER_PRELOAD
    return env
sys.path[:0] = [MODULE_DIR, str(HOST)]

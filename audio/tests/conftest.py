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
sys.path[:0] = [MODULE_DIR, str(HOST)]

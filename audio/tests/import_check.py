"""Imports ferrow_audio on an interpreter other than the tests' own.

Where that interpreter has NumPy the import must give the three classes;
where it has none it must fail with NumPy's import error and leave no
half-made module behind, every time it is tried, and import once a numpy is
there.
Usage: import_check.py MODULE_DIR
"""
import importlib.util
import os
import pathlib
import sys
import tempfile

os.environ["HOME"] = tempfile.mkdtemp(prefix="ferrow-home-")
sys.path[:0] = [sys.argv[1], str(pathlib.Path(__file__).resolve().parent / "host")]

if importlib.util.find_spec("numpy") is not None:
    import ferrow_audio

    assert [ferrow_audio.Whisper.__name__, ferrow_audio.Voices.__name__, ferrow_audio.Session.__name__] == [
        "Whisper", "Voices", "Session"]
    assert ferrow_audio.KEPT == 960000
    print("imported with NumPy")
else:
    for attempt in range(2):
        try:
            import ferrow_audio  # noqa: F401
        except ModuleNotFoundError as error:
            assert error.name == "numpy", error
        else:
            raise AssertionError("the import succeeded without NumPy")
        assert "ferrow_audio" not in sys.modules, "a half-made module was left behind"
    # Once a numpy can be imported (here a bare stand-in), the next import
    # runs the whole body again and succeeds.
    stand_in = pathlib.Path(tempfile.mkdtemp(prefix="ferrow-numpy-"))
    (stand_in / "numpy.py").write_text("class ndarray:\n    pass\n")
    sys.path.insert(0, str(stand_in))
    import ferrow_audio

    assert ferrow_audio.np.__file__ == str(stand_in / "numpy.py")
    assert ferrow_audio.Session.active == set()
    print("failed cleanly without NumPy, imported with a stand-in")

"""The module's shape: entry, import order, constants, name lookups."""
import inspect
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest
from conftest import host_env

import ferrow_audio


def test_entry_is_multi_phase_and_binds_names_in_order():
    assert ferrow_audio.__doc__ is None
    assert ferrow_audio.__spec__.name == "ferrow_audio"
    ours = ["__annotations__", "io", "os", "json", "queue", "re", "signal", "subprocess", "threading", "time",
            "urllib", "uuid", "wave", "Path", "Callable", "np", "ferrow_meet", "speaker",
            "MODELS", "WHISPER_MODEL", "VAD_MODEL", "WHISPER_PORT", "WHISPER_IDLE_STOP", "RATE", "SAME_VOICE",
            "ECHO_WORDS", "ECHO_LOUD", "CALL_SOUNDING_RMS", "LEAD_IN", "KEPT", "AUDIO", "MAX_SPEAKERS",
            "DECODING", "MIXED", "HALLUCINATIONS", "Whisper", "Voices", "Session"]
    assert [name for name in vars(ferrow_audio) if name in ours] == ours
    assert ferrow_audio.urllib.request.urlopen  # the request part is loaded
    assert ferrow_audio.np.__name__ == "numpy"
    assert ferrow_audio.__annotations__ == {"DECODING": list[str]}


@pytest.mark.parametrize("name, value", [
    ("WHISPER_PORT", 7813), ("WHISPER_IDLE_STOP", 600), ("RATE", 16000), ("SAME_VOICE", 0.55),
    ("ECHO_WORDS", 0.6), ("ECHO_LOUD", 0.6), ("CALL_SOUNDING_RMS", 0.01), ("LEAD_IN", 1.0),
    ("KEPT", 960000), ("MAX_SPEAKERS", 8), ("DECODING", []),
])
def test_constants(name, value):
    got = getattr(ferrow_audio, name)
    assert got == value and type(got) is type(value)


def test_paths_come_from_the_home_folder():
    home = pathlib.Path(os.environ["HOME"])
    assert ferrow_audio.MODELS == home / ".tolv" / "models"
    assert ferrow_audio.WHISPER_MODEL == home / ".tolv" / "models" / "ggml-large-v3-turbo-q5_0.bin"
    assert ferrow_audio.VAD_MODEL == home / ".tolv" / "models" / "silero_vad.onnx"
    assert ferrow_audio.AUDIO == home / ".tolv" / "ferrow" / "audio"
    assert not (home / ".tolv").exists(), "the import must create no folder"


def test_mixed_prompts():
    assert list(ferrow_audio.MIXED) == ["es", "en"]
    assert ferrow_audio.MIXED["es"].startswith("Reunión en español con palabras en inglés: ")
    assert ferrow_audio.MIXED["en"] == "Meeting in English with some Spanish: el cliente, bueno, dale, next steps, ok, vamos."


@pytest.mark.parametrize("text, found", [
    ("", True),
    ("  ...  !? ", True),
    ("Thanks For WATCHING, everyone", True),
    ("thanks for watching", True),
    ("Subtitulos por la comunidad", True),
    ("subtítulos realizados", True),
    ("SUSCRÍBETE al canal", True),
    ("gracias por ver el video", True),
    ("see amara.org for more", True),
    ("see amaraxorg for more", False),
    ("We should ship the roadmap next week.", False),
    ("¿Qué tal?", False),
])
def test_hallucinations(text, found):
    assert (ferrow_audio.HALLUCINATIONS.search(text) is not None) is found


def test_classes_are_ordinary_python_classes():
    for cls in (ferrow_audio.Whisper, ferrow_audio.Voices, ferrow_audio.Session):
        assert cls.__module__ == "ferrow_audio" and cls.__bases__ == (object,)

    class Mine(ferrow_audio.Voices):
        pass

    voices = Mine(names=["a", "b"])
    voices.extra = 1
    assert vars(voices) == {"names": ["a", "b"], "centroids": [], "counts": [], "last": 0, "extra": 1}
    assert Mine(["x"])._new(None) == "x"


def test_session_active_is_one_shared_set():
    active = ferrow_audio.Session.active
    assert isinstance(active, set) and active == set()
    assert ferrow_audio.Session.__annotations__ == {"active": set[str]}
    assert getattr(ferrow_audio, "Session").active is active


def test_kept_keeps_its_import_value():
    rate = ferrow_audio.RATE
    try:
        ferrow_audio.RATE = 8000
        assert ferrow_audio.KEPT == 960000
    finally:
        ferrow_audio.RATE = rate


def run_python(code, path):
    env = host_env(PYTHONPATH=os.pathsep.join(path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize("missing", ["ferrow_meet", "speaker"])
def test_import_fails_without_a_host_module_and_leaves_nothing(missing, tmp_path):
    # The stand-ins are copied but for the missing one; once it appears, the
    # next import runs the whole body again.
    host = pathlib.Path(__file__).parent / "host"
    for name in ("ferrow_meet", "speaker"):
        if name != missing:
            (tmp_path / f"{name}.py").write_text((host / f"{name}.py").read_text())
    result = run_python(f"""
        import sys
        try:
            import ferrow_audio
        except ModuleNotFoundError as error:
            assert error.name == {missing!r}, error
        else:
            raise SystemExit("imported without {missing}")
        assert "ferrow_audio" not in sys.modules
        open({str(tmp_path / (missing + '.py'))!r}, "w").close()
        import ferrow_audio
        print(sorted(n for n in ("Whisper", "Voices", "Session") if hasattr(ferrow_audio, n)))
        """, [os.environ["FERROW_AUDIO_DIR"], str(tmp_path)])
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['Session', 'Voices', 'Whisper']"


def test_import_starts_no_thread():
    result = run_python("""
        import threading
        before = threading.active_count()
        import ferrow_audio
        print(threading.active_count() - before)
        """, [os.environ["FERROW_AUDIO_DIR"], str(pathlib.Path(__file__).parent / "host")])
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "0"


def test_methods_carry_declared_types():
    import typing

    import numpy as np

    hints = typing.get_type_hints
    assert hints(ferrow_audio.Whisper.transcribe) == {
        "samples": np.ndarray, "prompt": str, "language": str, "return": tuple[str, str]}
    for name in ("ensure", "stop", "_reaper"):
        assert hints(getattr(ferrow_audio.Whisper, name)) == {"return": type(None)}
    voices = ferrow_audio.Voices(["a"])
    assert hints(voices.label) == {"embedding": np.ndarray | None, "seconds": float, "return": str}
    assert hints(ferrow_audio.Voices._new) == {"return": str}
    assert hints(ferrow_audio.Whisper._clear_port) == {"return": type(None)}
    assert hints(ferrow_audio.Voices.__init__) == {"names": list[str]}
    assert str(inspect.signature(ferrow_audio.Whisper.transcribe)) == "(self, /, samples, prompt, language='auto')"
    assert str(inspect.signature(ferrow_audio.Whisper._clear_port)) == "()"
    assert str(inspect.signature(voices.label)) == "(embedding, seconds)"
    assert str(inspect.signature(ferrow_audio.Voices)) == "(names: list[str])"
    with pytest.raises(TypeError):
        ferrow_audio.Voices.label(object(), None, 1.0)
    with pytest.raises(TypeError):
        ferrow_audio.Voices(["a"], 2)


def test_session_methods_carry_declared_types():
    import typing

    import numpy as np

    Session = ferrow_audio.Session
    record = dict | None
    expected = {
        "__init__": {"meeting_id": str, "whisper": ferrow_audio.Whisper,
                     "on_lines": typing.Callable[[list[dict]], None], "context": typing.Callable[[], str],
                     "language": str},
        "feed": {"channel": str, "raw": bytes, "return": type(None)},
        "_feed": {"channel": str, "raw": bytes, "return": type(None)},
        "_drain": {"channel": str, "return": type(None)},
        "finish": {"return": type(None)},
        "_work": {"return": type(None)},
        "_call_sounding": {"start": float, "end": float, "return": float},
        "_phrase": {"channel": str, "start": float, "samples": np.ndarray, "return": record},
        "_meet_line": {"channel": str, "start": float, "end": float, "text": str, "words": set, "language": str,
                       "return": record},
    }
    assert {name: typing.get_type_hints(getattr(Session, name)) for name in expected} == expected
    assert list(inspect.signature(Session).parameters) == [
        "meeting_id", "whisper", "on_lines", "context", "language", "log"]
    assert str(inspect.signature(Session._phrase)) == "(self, /, channel, start, samples)"

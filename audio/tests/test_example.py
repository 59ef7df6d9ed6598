"""The README's example runs as a person would run it after setup: the
library found by the loader, the model where VAD_MODEL points (here in a
HOME of the test's own), whisper-server on PATH."""
import os
import pathlib
import shutil
import subprocess

from conftest import host_env

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "example" / "transcribe_wav.py"


def test_the_readme_example_prints_a_line_for_spoken_words(tmp_path):
    wav = tmp_path / "hello.wav"
    subprocess.run(["espeak-ng", "-w", str(wav), "Good morning, the release went out on Friday."], check=True,
                   timeout=60)
    home = tmp_path / "home"
    (home / ".tolv" / "models").mkdir(parents=True)
    shutil.copy(os.environ["FERROW_VAD_MODEL"], home / ".tolv" / "models" / "silero_vad.onnx")
    server = pathlib.Path(os.environ["FERROW_WHISPER_SERVER"])
    env = host_env(HOME=str(home), PATH=f"{server.parent}{os.pathsep}{os.environ['PATH']}")
    env.pop("FERROW_SHERPA_ONNX_LIB", None)  # found where setup put it, not through the environment
    out = subprocess.run(["/usr/bin/python3", str(EXAMPLE), str(wav)], env=env, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert "1 line(s)" in out.stdout and "me (Me, " in out.stdout, out.stdout
    assert (home / ".tolv" / "ferrow" / "audio" / "example").is_dir()

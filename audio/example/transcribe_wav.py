#!/usr/bin/python3
"""Feeds a WAV file through a ferrow_audio Session, as the microphone of a
meeting, and prints the lines it makes.

Run it from the top of the checkout after `make test` (which runs setup and
builds the module), with Debian's interpreter, the one that has NumPy:

    espeak-ng -w /tmp/hello.wav "Good morning, the release went out on Friday."
    /usr/bin/python3 audio/example/transcribe_wav.py /tmp/hello.wav

The host's own modules ferrow_meet and speaker are the stand-ins of the tests
(audio/tests/host). The real recognition model cannot be had here, so the
recognition server runs a tiny model with random weights: the lines come with
a speaker and a time, but their words are whatever it makes of them.
"""
import os
import pathlib
import sys
import tempfile
import wave

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The built module (FERROW_AUDIO_DIR names another build), then the stand-ins
# for the host's modules and the maker of the tiny model.
MODULE = os.environ.get("FERROW_AUDIO_DIR", str(ROOT / "build/audio/python3"))
sys.path[:0] = [MODULE, str(ROOT / "audio/tests/host"), str(ROOT / "audio/tests")]

import ferrow_audio as fa  # noqa: E402
import make_tiny_model  # noqa: E402

# 100 ms, as a host feeds it: the call's loudness, which tells echo from the
# person's own voice, is measured in blocks of 1600 samples within each chunk.
CHUNK = 1600


def samples_of(path):
    """The WAV file's first channel as float32 samples at 16 kHz."""
    with wave.open(str(path)) as w:
        assert w.getsampwidth() == 2, "a 16-bit WAV file"
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")[::w.getnchannels()]
        rate = w.getframerate()
    audio = pcm.astype(np.float32) / 32768
    at = np.arange(0, len(audio) * fa.RATE / rate) * rate / fa.RATE
    return np.interp(at, np.arange(len(audio)), audio).astype(np.float32)


def main():
    speech = samples_of(sys.argv[1])
    # A second of quiet after the speech lets the detector close the phrase;
    # a little more makes the audio whole chunks.
    quiet = fa.RATE + (-(len(speech) + fa.RATE)) % CHUNK
    mic = np.concatenate([speech, np.zeros(quiet, dtype=np.float32)])

    fa.WHISPER_MODEL = pathlib.Path(tempfile.mkdtemp()) / "tiny.bin"
    make_tiny_model.write(fa.WHISPER_MODEL)
    whisper = fa.Whisper(print)
    lines = []
    session = fa.Session("example", whisper, lines.extend, lambda: "", "en", print)
    silence = np.zeros_like(mic)  # nobody on the call
    for i in range(0, len(mic), CHUNK):
        session.feed("mic", mic[i:i + CHUNK].tobytes())
        session.feed("system", silence[i:i + CHUNK].tobytes())
    session.finish()
    whisper.stop()
    for line in lines:
        at = line["t"] - session.started
        print(f"{at:6.2f} s  {line['speaker']} ({line['label']}, {line['lang']}): {line['text']!r}")
    print(f"{len(lines)} line(s); the archive is in {pathlib.Path(session.files['mic'].name).parent}")


if __name__ == "__main__":
    main()

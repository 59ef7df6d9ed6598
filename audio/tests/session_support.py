"""Shared helpers of the Session tests: a scripted or a real voice-activity
detector, a fixed clock, a recognition stand-in, and speech made with
espeak-ng and sox."""
import os
import subprocess
import threading

import numpy as np
import pytest

import ferrow_audio as fa
import ferrow_meet
import speaker

RATE = 16000
STARTED = 1700000000.1239
# The real library, as the test run was given it (fixtures swap in the fake).
REAL_VAD_LIB = os.environ["FERROW_SHERPA_ONNX_LIB"]
REAL_VAD_MODEL = os.environ["FERROW_VAD_MODEL"]


class FixedClock:
    """Stands in for the module's `time`: the session's start time is fixed."""

    def __init__(self, now):
        self.now = now

    def time(self):
        return self.now


class FakeWhisper:
    """Answers each transcribe with `answer(samples)` (a text) or raises it
    when it is an exception; records (samples, prompt, language)."""

    def __init__(self, answer=lambda samples: ("hello world", "en")):
        self.answer = answer
        self.calls = []

    def transcribe(self, samples, prompt, language="auto"):
        self.calls.append((np.array(samples), prompt, language))
        result = self.answer(samples)
        if isinstance(result, BaseException):
            raise result
        return result


class Host:
    """The host's callbacks: lines and log messages as they arrive."""

    def __init__(self, context=""):
        self.lines = []
        self.logged = []
        self.context_text = context

    def on_lines(self, lines):
        self.lines.extend(lines)

    def context(self):
        return self.context_text

    def log(self, message):
        self.logged.append(message)


@pytest.fixture
def host_modules():
    """Fresh state for the ferrow_meet and speaker stand-ins."""
    saved = (speaker.EMBEDDING, speaker.ENROLLED, speaker.VOICEPRINT, speaker.THRESHOLD)
    ferrow_meet.LIVE.clear()
    ferrow_meet.NAMES.clear()
    ferrow_meet.calls.clear()
    speaker.calls.clear()
    speaker.EMBEDDING, speaker.ENROLLED = None, False
    yield ferrow_meet, speaker
    speaker.EMBEDDING, speaker.ENROLLED, speaker.VOICEPRINT, speaker.THRESHOLD = saved
    ferrow_meet.LIVE.clear()
    ferrow_meet.NAMES.clear()


@pytest.fixture
def place(tmp_path, monkeypatch, host_modules):
    """Archive under tmp_path, a fixed start time, and the scripted detector;
    `place.script(text)` writes the detector's script."""

    class Place:
        root = tmp_path
        audio = tmp_path / "audio"

        def script(self, text=""):
            model = tmp_path / "script.vad"
            model.write_text(text)
            monkeypatch.setattr(fa, "VAD_MODEL", model)

        def real_vad(self):
            monkeypatch.setenv("FERROW_SHERPA_ONNX_LIB", REAL_VAD_LIB)
            monkeypatch.setattr(fa, "VAD_MODEL", REAL_VAD_MODEL)

    monkeypatch.setattr(fa, "AUDIO", tmp_path / "audio")
    monkeypatch.setattr(fa, "time", FixedClock(STARTED))
    monkeypatch.setenv("FERROW_SHERPA_ONNX_LIB", os.environ["FERROW_FAKE_VAD_LIB"])
    place = Place()
    place.script("")
    return place


def make_session(meeting_id="m1", whisper=None, host=None, language="en"):
    host = host or Host()
    session = fa.Session(meeting_id, whisper or FakeWhisper(), host.on_lines, host.context, language, host.log)
    return session, host


class ItemRecorder:
    """Replaces a session's `_phrase`: records the phrase items the worker takes."""

    def __init__(self, session):
        self.items = []
        session._phrase = self

    def __call__(self, channel, start, samples):
        self.items.append((channel, start, np.array(samples)))
        return None


def raw(samples):
    return np.asarray(samples, dtype="<f4").tobytes()


def feed_chunks(session, channel, samples, sizes):
    """Feeds `samples` in chunks whose sizes cycle through `sizes`."""
    i, k = 0, 0
    while i < len(samples):
        n = sizes[k % len(sizes)]
        session.feed(channel, raw(samples[i:i + n]))
        i += n
        k += 1


def archive_files(place, meeting_id="m1"):
    folder = place.audio / meeting_id
    return {f.name: f.read_bytes() for f in folder.iterdir()}


def speech(text, folder, name="speech"):
    """`text` spoken by espeak-ng, as float32 samples at 16 kHz."""
    wav = folder / f"{name}.wav"
    pcm = folder / f"{name}.raw"
    subprocess.run(["espeak-ng", "-w", str(wav), text], check=True, timeout=60)
    subprocess.run(["sox", str(wav), "-r", str(RATE), "-c", "1", "-e", "floating-point", "-b", "32", "-L",
                    "-t", "raw", str(pcm)], check=True, timeout=60)
    return np.fromfile(pcm, dtype="<f4")


def silence(seconds):
    return np.zeros(int(seconds * RATE), dtype=np.float32)


def catch_thread_errors(monkeypatch):
    """Collects exceptions that end threads instead of printing them."""
    caught = []
    monkeypatch.setattr(threading, "excepthook", lambda args: caught.append(args.exc_value))
    return caught

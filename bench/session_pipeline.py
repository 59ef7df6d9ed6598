#!/usr/bin/python3
"""Feeds one hour of two-channel meeting audio to a ferrow_audio Session in
20 ms chunks and compares it, in the same run, with voice-activity detection
alone on the same audio (the floor). Prints both times, their ratio, the peak
memory and the memory after 10 and after 60 minutes. The goal: the pipeline
within 10% of the floor, and memory that does not grow with the meeting.

Run from a build tree:  /usr/bin/python3 bench/session_pipeline.py build [minutes]
(60 minutes by default; 1 in a short run, with PALLIX_BENCH_SHORT set).
"""
import ctypes
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

RATE, CHUNK, WINDOW = 16000, 320, 512
VAD_DIR = pathlib.Path(os.environ.get("FERROW_VAD_DIR", "/var/cache/ovrin-pallix/node/vad-sherpa-2.0.3-silero-1.0.3"))
LIB, MODEL = VAD_DIR / "sherpa/libsherpa-onnx-c-api.so", VAD_DIR / "silero/weights/silero_vad.onnx"


def minute_of_meeting(folder):
    """One minute: speech and silence, the other side talking part of the time."""
    wav, pcm = folder / "s.wav", folder / "s.raw"
    subprocess.run(["espeak-ng", "-w", str(wav), "We shipped the release on Friday and plan the next steps now."],
                   check=True)
    subprocess.run(["sox", str(wav), "-r", str(RATE), "-c", "1", "-e", "floating-point", "-b", "32", "-L",
                    "-t", "raw", str(pcm)], check=True)
    voice = np.fromfile(pcm, dtype="<f4")
    minute = np.zeros(60 * RATE, dtype=np.float32)
    for at in range(0, 60 * RATE - len(voice), 8 * RATE):
        minute[at:at + len(voice)] = voice
    return minute, np.roll(minute, 4 * RATE)


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


class Silero(ctypes.Structure):
    _fields_ = [("model", ctypes.c_char_p), ("threshold", ctypes.c_float), ("min_silence_duration", ctypes.c_float),
                ("min_speech_duration", ctypes.c_float), ("window_size", ctypes.c_int32),
                ("max_speech_duration", ctypes.c_float)]


class Config(ctypes.Structure):
    _fields_ = [("silero_vad", Silero), ("sample_rate", ctypes.c_int32), ("num_threads", ctypes.c_int32),
                ("provider", ctypes.c_char_p), ("debug", ctypes.c_int32), ("ten_vad", Silero)]


def floor(minutes, mic, system):
    """Detection alone, both channels in turn, the same settings as a session."""
    lib = ctypes.CDLL(str(LIB))
    lib.SherpaOnnxCreateVoiceActivityDetector.restype = ctypes.c_void_p
    lib.SherpaOnnxCreateVoiceActivityDetector.argtypes = [ctypes.POINTER(Config), ctypes.c_float]
    for name in ["AcceptWaveform", "Empty", "Pop", "Flush"]:
        getattr(lib, "SherpaOnnxVoiceActivityDetector" + name).argtypes = [ctypes.c_void_p] + (
            [ctypes.c_void_p, ctypes.c_int32] if name == "AcceptWaveform" else [])
    config = Config()
    config.silero_vad.model = str(MODEL).encode()
    config.silero_vad.min_silence_duration, config.silero_vad.min_speech_duration = 0.6, 0.3
    config.silero_vad.max_speech_duration, config.sample_rate = 20.0, RATE
    vads = [lib.SherpaOnnxCreateVoiceActivityDetector(ctypes.byref(config), 120.0) for _ in range(2)]
    began = time.perf_counter()
    # The channels take turns window by window, as a session's do chunk by
    # chunk: the two detectors' state stays warm the same way.
    for _ in range(minutes):
        for i in range(0, len(mic), WINDOW):
            for vad, audio in zip(vads, (mic, system)):
                lib.SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad, audio[i:].ctypes.data, WINDOW)
                while not lib.SherpaOnnxVoiceActivityDetectorEmpty(vad):
                    lib.SherpaOnnxVoiceActivityDetectorPop(vad)
    return time.perf_counter() - began


def pipeline(minutes, mic, system, fa):
    class Instant:
        def transcribe(self, samples, prompt, language="auto"):
            return ("we shipped the release", "en")

    lines = []
    session = fa.Session("bench", Instant(), lines.extend, lambda: "", "en", lambda m: None)
    mic_chunks = [mic[i:i + CHUNK].tobytes() for i in range(0, len(mic), CHUNK)]
    system_chunks = [system[i:i + CHUNK].tobytes() for i in range(0, len(system), CHUNK)]
    memory = {}
    began = time.perf_counter()
    for minute in range(minutes):
        for m, s in zip(mic_chunks, system_chunks):
            session.feed("mic", m)
            session.feed("system", s)
        if minute + 1 in (10, minutes):
            memory[minute + 1] = rss_mib()
    session.finish()
    return time.perf_counter() - began, len(lines), memory


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    short = os.environ.get("PALLIX_BENCH_SHORT", "0") not in ("", "0")
    minutes = int(sys.argv[2]) if len(sys.argv) > 2 else 1 if short else 60
    home = pathlib.Path(tempfile.mkdtemp(prefix="ferrow-bench-"))
    os.environ["HOME"] = str(home)
    os.environ["FERROW_SHERPA_ONNX_LIB"] = str(LIB)
    sys.path[:0] = [str(build / "audio/python3"), str(pathlib.Path(__file__).resolve().parent.parent / "audio/tests/host")]
    import ferrow_audio as fa
    fa.VAD_MODEL = MODEL
    mic, system = minute_of_meeting(home)
    floor_s = floor(minutes, mic, system)
    whole_s, count, memory = pipeline(minutes, mic, system, fa)
    print(f"audio:          {minutes} min, two channels, {CHUNK}-sample chunks")
    print(f"detection only: {floor_s:8.2f} s")
    print(f"whole pipeline: {whole_s:8.2f} s   ({count} lines)")
    print(f"ratio:          {whole_s / floor_s:8.3f}   (goal: at most 1.10)")
    print(f"peak memory:    {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:8.1f} MiB")
    print("memory (RSS):   " + ", ".join(f"{v:.1f} MiB after {k} min" for k, v in sorted(memory.items())))


if __name__ == "__main__":
    main()

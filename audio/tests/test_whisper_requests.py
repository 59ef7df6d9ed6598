"""The recognition request byte for byte, and the reading of replies,
against a stand-in server."""
import io
import json
import re
import subprocess
import urllib.error
import wave

import numpy as np
import pytest

from stub_server import StubServer
from whisper_fixtures import fa, whispers  # noqa: F401


@pytest.fixture
def stub(fa, whispers):
    """A Whisper whose server counts as running and ready, talking to a stub:
    its process holds the stub's listening socket, as a launched server holds
    its own."""
    with StubServer() as server:
        fa.WHISPER_PORT = server.port
        holder = subprocess.Popen(["sleep", "600"], pass_fds=[server.fileno()])
        try:
            whisper = whispers(fa)
            whisper.proc, whisper.ready = holder, True
            yield server, whisper
            whisper.proc = None
        finally:
            holder.kill()
            holder.wait(timeout=30)


def expected_body(boundary, language, prompt, wav):
    parts = b""
    for name, value in [("response_format", "verbose_json"), ("language", language), ("temperature", "0"),
                        ("prompt", prompt)]:
        parts += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n{value}\r\n").encode()
    parts += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
              "Content-Type: audio/wav\r\n\r\n").encode()
    return parts + wav + f"\r\n--{boundary}--\r\n".encode()


def frames_of(wav_bytes):
    with wave.open(io.BytesIO(wav_bytes)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 16000)
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").tolist()


def sent(server):
    """(boundary, WAV bytes) of the one request the stub received, after
    checking the request line and the whole body against the fixed layout."""
    (path, headers, body), = server.requests
    assert path == "/inference"
    match = re.fullmatch(r"multipart/form-data; boundary=([0-9a-f]{32})", headers["Content-Type"])
    assert match, headers["Content-Type"]
    boundary = match.group(1)
    start = body.index(b"Content-Type: audio/wav\r\n\r\n") + len(b"Content-Type: audio/wav\r\n\r\n")
    wav = body[start:-len(f"\r\n--{boundary}--\r\n")]
    return boundary, body, wav


def test_request_body_is_the_fixed_multipart_form(stub):
    server, whisper = stub
    samples = np.array([1.5, 1.0, 0.5, -0.5, -1.0, 0.00003, -2.0], np.float32)
    whisper.transcribe(samples, "Reunión: el roadmap", "es")
    boundary, body, wav = sent(server)
    assert body == expected_body(boundary, "es", "Reunión: el roadmap", wav)
    assert frames_of(wav) == [32767, 32767, 16383, -16383, -32767, 0, -32767]


def test_language_defaults_to_auto_and_empty_audio_has_no_frames(stub):
    server, whisper = stub
    whisper.transcribe(samples=np.zeros(0, np.float32), prompt="")
    boundary, body, wav = sent(server)
    assert body == expected_body(boundary, "auto", "", wav)
    assert frames_of(wav) == []


def test_each_request_has_a_fresh_boundary(stub):
    server, whisper = stub
    for _ in range(2):
        whisper.transcribe(np.zeros(4, np.float32), "")
    boundaries = {r[1]["Content-Type"] for r in server.requests}
    assert len(boundaries) == 2


def test_rebinding_rate_changes_the_wav_header(stub, fa):
    server, whisper = stub
    fa.RATE = 8000
    whisper.transcribe(np.zeros(4, np.float32), "")
    (_, _, body), = server.requests
    wav = body[body.index(b"RIFF"):]
    with wave.open(io.BytesIO(wav)) as w:
        assert w.getframerate() == 8000


@pytest.mark.parametrize("reply, expected", [
    ({"text": "  hello\n\n  world \t again ", "language": "en"}, ("hello world again", "en")),
    ({"text": "uno\u00a0\u2003dos\u3000tres", "language": "es"}, ("uno dos tres", "es")),
    ({"language": "es"}, ("", "es")),
    ({"text": None, "language": None}, ("", "")),
    ({"text": "", "language": ""}, ("", "")),
    ({"text": "only text"}, ("only text", "")),
    ({"text": "x", "language": "en", "segments": [1, 2]}, ("x", "en")),
])
def test_reply_members(stub, reply, expected):
    server, whisper = stub
    server.reply = (200, json.dumps(reply).encode())
    before = whisper.last_used
    assert whisper.transcribe(np.zeros(4, np.float32), "") == expected
    assert whisper.last_used >= before


@pytest.mark.parametrize("status, body, error", [
    (500, b'{"error": "busy"}', urllib.error.HTTPError),
    (200, b"[1, 2]", ValueError),
    (200, b"not json", json.JSONDecodeError),
])
def test_failed_requests_raise_and_keep_the_time_of_ensure(stub, fa, status, body, error):
    server, whisper = stub
    server.reply = (status, body)
    ticks = iter([100.0, 200.0])
    fa.time = type("Clock", (), {"time": staticmethod(lambda: next(ticks))})
    with pytest.raises(error):
        whisper.transcribe(np.zeros(4, np.float32), "")
    assert whisper.last_used == 100.0


def test_ensure_with_a_ready_server_sends_nothing(stub):
    server, whisper = stub
    whisper.ensure()
    assert server.requests == [] and whisper.ready is True

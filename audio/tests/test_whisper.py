"""Whisper against the real whisper-server (with a tiny generated model),
against stand-in programs for the failure paths, and its reaper."""
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from stub_server import StubServer
from whisper_fixtures import (Clock, Launches, RecordedLaunches, answers, fa, launches, model, port,  # noqa: F401
                              put_on_path, python_listener, real_server, sleeper, taken_message, tiny_model,
                              whispers)


def ensure_noting(whisper, errors):
    """A thread body that runs whisper.ensure() and notes what it raises in `errors`."""
    def ensure():
        try:
            whisper.ensure()
        except Exception as error:  # noqa: BLE001 - the test asserts on `errors`
            errors.append(error)
    return ensure


def expected_command(fa):
    return (f"-m {fa.WHISPER_MODEL} --host 127.0.0.1 --port {fa.WHISPER_PORT} -l auto -t 6 -nt")


def test_concurrent_ensure_launches_one_server_and_reuses_it(fa, port, model, launches, whispers):
    whisper = whispers(fa)
    errors = []
    ensure = ensure_noting(whisper, errors)

    threads = [threading.Thread(target=ensure) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert errors == []
    assert launches.lines() == [expected_command(fa)]
    assert whisper.ready is True and whisper.proc.poll() is None
    assert answers(port)

    before = whisper.last_used
    whisper.ensure()
    assert launches.lines() == [expected_command(fa)]
    assert whisper.last_used > before


def test_decoding_extends_the_command_line(fa, port, model, launches, whispers):
    fa.DECODING = ["-bs", "5"]
    whispers(fa).ensure()
    assert launches.lines() == [expected_command(fa) + " -bs 5"]


def test_real_server_transcribes(fa, port, model, launches, whispers):
    text, language = whispers(fa).transcribe(np.zeros(8000, np.float32), "hola, ¿qué tal?", "es")
    # The tiny model's weights make every answer the one token "a".
    assert text == "a"
    assert isinstance(language, str)


def test_missing_model_launches_nothing(fa, port, launches, whispers, tmp_path, sleeper):
    fa.WHISPER_MODEL = tmp_path / "missing.bin"
    whisper = whispers(fa)
    with pytest.raises(FileNotFoundError) as raised:
        whisper.ensure()
    assert str(raised.value) == f"the transcription model is missing: {tmp_path / 'missing.bin'}"
    assert whisper.proc is None and whisper.ready is False

    # Also while a launched server is still starting.
    whisper.proc = sleeper
    with pytest.raises(FileNotFoundError):
        whisper.transcribe(np.zeros(10, np.float32), "")
    assert whisper.proc is sleeper and whisper.ready is False
    assert launches.lines() == []


def test_stop_ends_the_server_and_the_next_request_launches_again(fa, port, model, launches, whispers):
    whisper = whispers(fa)
    whisper.stop()  # no server: only the fields are reset
    assert whisper.proc is None and whisper.ready is False

    whisper.ensure()
    first = whisper.proc
    whisper.stop()
    assert whisper.proc is None and whisper.ready is False
    first.wait(timeout=30)  # whisper-server ends on SIGTERM

    text, _ = whisper.transcribe(np.zeros(16000, np.float32), "")
    assert text == "a"
    assert len(launches.lines()) == 2 and whisper.proc is not first


def test_a_server_that_exited_did_not_start(fa, port, model, tmp_path, monkeypatch, whispers):
    Launches(tmp_path, monkeypatch, "exit 1")
    clock = Clock(real=True)
    fa.time = clock
    whisper = whispers(fa)
    with pytest.raises(RuntimeError, match="^Whisper did not start$"):
        whisper.ensure()
    # Given up as soon as the process was seen to have ended, not after 120 tries.
    assert len(clock.sleeps) < 10
    assert whisper.ready is False


def test_a_server_that_never_answers_is_given_up_after_120_tries(fa, port, model, tmp_path, monkeypatch, whispers):
    Launches(tmp_path, monkeypatch, "exec sleep 600")
    clock = Clock()
    fa.time = clock
    whisper = whispers(fa)
    with pytest.raises(RuntimeError, match="^Whisper did not start$"):
        whisper.ensure()
    assert clock.sleeps == [0.25] * 120
    assert whisper.proc.poll() is None and whisper.ready is False


def test_clear_port_ends_a_stale_server_and_spares_another_listener(fa, port, model):
    stale = subprocess.Popen([real_server(), "-m", str(model), "--host", "127.0.0.1", "--port", str(port)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    foreign = None
    try:
        for _ in range(200):
            if answers(port):
                break
            stale.wait(timeout=0.05) if stale.poll() is not None else threading.Event().wait(0.05)
        foreign = python_listener(port)
        fa.Whisper._clear_port()
        stale.wait(timeout=30)  # whisper-server ends on SIGTERM
        assert foreign.poll() is None and answers(port)
    finally:
        for proc in (stale, foreign):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait(timeout=30)


def test_clear_port_signals_only_sound_process_ids(fa, port, tmp_path, monkeypatch, sleeper):
    listener = StubServer(port)  # something listens: lsof is asked who
    gone = subprocess.Popen(["true"])
    gone.wait(timeout=30)
    pieces = ["abc", "1", "0", "-5", "12x", "\u0967\u0968", str(os.getpid()), "99999999999", str(gone.pid),
              str(sleeper.pid)]
    listing = tmp_path / "listing"
    listing.write_text("\n".join(pieces) + "\n")
    asked = tmp_path / "asked"
    put_on_path(monkeypatch, tmp_path, "lsof", f'echo "$@" > "{tmp_path}/lsof-args"\ncat "{listing}"\n')
    put_on_path(monkeypatch, tmp_path, "ps", f'echo "$@" >> "{asked}"\necho whisper-server\n')
    with listener:
        fa.Whisper._clear_port()
    assert (tmp_path / "lsof-args").read_text().split() == ["-ti", f"tcp:{port}", "-sTCP:LISTEN"]
    assert asked.read_text().splitlines() == [f"-o comm= -p {gone.pid}", f"-o comm= -p {sleeper.pid}"]
    assert sleeper.wait(timeout=30) == -15


def test_nothing_listening_asks_lsof_nothing(fa, port, tmp_path, monkeypatch):
    put_on_path(monkeypatch, tmp_path, "lsof", f'touch "{tmp_path}/lsof-ran"\n')
    fa.Whisper._clear_port()
    assert not (tmp_path / "lsof-ran").exists()


def test_a_slow_lsof_and_ps_fail_no_launch(fa, port, model, tmp_path, monkeypatch, launches, whispers):
    # A whisper-server left on the port, and lsof and ps that take their time,
    # as on a machine under heavy load: the kernel tells in their place.
    stale = subprocess.Popen([real_server(), "-m", str(model), "--host", "127.0.0.1", "--port", str(port)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not answers(port):
            assert stale.poll() is None and time.monotonic() < deadline
            threading.Event().wait(0.05)
        for tool in ("lsof", "ps"):
            put_on_path(monkeypatch, tmp_path, tool, "exec sleep 60\n")
        whisper = whispers(fa)
        text, _ = whisper.transcribe(np.zeros(16000, np.float32), "")
        assert text == "a" and whisper.ready is True
        stale.wait(timeout=30)  # ended as a stale server is
        assert len(launches.lines()) == 1
    finally:
        if stale.poll() is None:
            stale.kill()
        stale.wait(timeout=30)


def test_a_failing_port_clearing_gives_the_lock_back(fa, port, model, tmp_path, monkeypatch, whispers):
    put_on_path(monkeypatch, tmp_path, "lsof", "echo 4242\n")
    put_on_path(monkeypatch, tmp_path, "ps", "echo whisper-server\n")

    class FakeOs:
        path = os.path

        @staticmethod
        def kill(pid, sig):
            raise OSError("cannot")

    fa.os = FakeOs
    whisper = whispers(fa)
    with StubServer(port), pytest.raises(OSError, match="^cannot$"):
        whisper.ensure()
    assert whisper.proc is None and whisper.ready is False
    assert whisper.lock.acquire(timeout=1)
    whisper.lock.release()


def test_reaper_stops_an_idle_server_only_while_no_meeting_records(fa, whispers, sleeper):
    clock = Clock(now=1000.0, stepped=True, new_threads=True)
    fa.time = clock
    logs = []
    before = set(threading.enumerate())
    whisper = whispers(fa, logs.append)
    (reaper,) = set(threading.enumerate()) - before
    assert reaper.daemon
    clock.wait_asleep()
    whisper.proc, whisper.ready = sleeper, True
    assert whisper.last_used == 1000.0

    passes = [  # (now, meetings recording, server still running after the pass)
        (1600.0, set(), True),  # exactly 600 s is not idle
        (5000.0, {"m1"}, True),  # idle, but a meeting records
        (1600.5, set(), False),  # idle and nobody records: stopped
        (9000.0, set(), False),  # nothing left to stop, logged once
    ]
    for now, recording, still_running in passes:
        clock.now = now
        fa.Session.active.clear()
        fa.Session.active.update(recording)
        clock.step()
        assert (whisper.proc is sleeper) is still_running, now
    assert sleeper.wait(timeout=30) == -15
    assert logs == ["  Whisper stopped (no meeting has recorded for a while)"]
    assert whisper.proc is None and whisper.ready is True
    assert clock.sleeps == [30.0] * 5


@pytest.mark.parametrize("error, raised", [
    (ProcessLookupError, False),  # gone meanwhile
    (PermissionError, False),  # not ours to signal
    (OSError, True),
])
def test_clear_port_ignores_only_gone_and_foreign_processes(fa, port, tmp_path, monkeypatch, error, raised):
    put_on_path(monkeypatch, tmp_path, "lsof", "echo 4242\n")
    put_on_path(monkeypatch, tmp_path, "ps", "echo whisper-server\n")
    signalled = []

    class FakeOs:
        @staticmethod
        def kill(pid, sig):
            signalled.append((pid, sig))
            raise error("cannot")

    fa.os = FakeOs
    with StubServer(port):  # something listens: lsof is asked who
        if raised:
            with pytest.raises(error):
                fa.Whisper._clear_port()
        else:
            fa.Whisper._clear_port()
    assert signalled == [(4242, fa.signal.SIGTERM)]


def test_an_answer_from_another_program_on_the_port_is_not_the_server(fa, port, model, tmp_path, monkeypatch,
                                                                       whispers):
    # The launch runs but never listens; another program answers on the port.
    Launches(tmp_path, monkeypatch, "exec sleep 600")
    recorded = RecordedLaunches()
    fa.subprocess = recorded
    clock = Clock()
    fa.time = clock
    whisper = whispers(fa)
    with StubServer(port) as foreign:
        with pytest.raises(RuntimeError, match=taken_message(port)):
            whisper.transcribe(np.zeros(1600, np.float32), "private words")
        assert foreign.requests == []
    assert clock.sleeps == []  # failed at once, not after the attempts
    assert whisper.proc is None and whisper.ready is False
    [launched] = recorded.procs
    assert launched.wait(timeout=30) == -15


LINGERING = """#!{python}
import os, signal, socket, threading
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("127.0.0.1", {port}))
s.listen()
def linger(*_):  # still on the port, and answering, for a while once told to end
    threading.Timer(0.5, os._exit, (0,)).start()
signal.signal(signal.SIGTERM, linger)
print("listening", flush=True)
while True:
    s.accept()[0].close()
"""


def test_a_stale_server_is_let_leave_the_port_before_the_launch_is_judged(fa, port, model, tmp_path, launches,
                                                                          whispers):
    # A whisper-server left by an earlier host, slow to leave the port.
    stale_program = tmp_path / "earlier" / "whisper-server"
    stale_program.parent.mkdir()
    stale_program.write_text(LINGERING.format(python=sys.executable, port=port))
    stale_program.chmod(0o755)
    stale = subprocess.Popen([stale_program], stdout=subprocess.PIPE, text=True)
    try:
        assert stale.stdout.readline().strip() == "listening"
        whisper = whispers(fa)
        whisper.ensure()
        assert stale.wait(timeout=30) == 0 and whisper.ready is True
        text, _ = whisper.transcribe(np.zeros(16000, np.float32), "")
        assert text == "a" and len(launches.lines()) == 1
    finally:
        if stale.poll() is None:
            stale.kill()
        stale.wait(timeout=30)
        stale.stdout.close()


def test_a_relaunch_is_confirmed_again(fa, port, model, launches, whispers):
    whisper = whispers(fa)
    whisper.ensure()
    first = whisper.proc
    first.kill()  # the server dies; another program takes the port
    first.wait(timeout=30)
    real_time, fa.time = fa.time, Clock()  # the readiness attempts without waiting
    with StubServer(port) as foreign:
        with pytest.raises(RuntimeError, match=taken_message(port)):
            whisper.transcribe(np.zeros(1600, np.float32), "private words")
        assert foreign.requests == []
        assert whisper.proc is None and whisper.ready is False
    fa.time = real_time
    # The launch refused for the foreign listener may be ended before its
    # command line is recorded: count from here.
    before = len(launches.lines())
    text, _ = whisper.transcribe(np.zeros(16000, np.float32), "")
    assert text == "a" and whisper.ready is True
    assert len(launches.lines()) == before + 1

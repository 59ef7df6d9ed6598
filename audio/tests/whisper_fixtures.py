"""Fixtures shared by the tests of Whisper (and of what uses it)."""
import os
import socket
import subprocess
import sys
import threading
import time as real_time

import pytest

import ferrow_audio
import make_tiny_model

REBOUND = ["WHISPER_PORT", "WHISPER_MODEL", "WHISPER_IDLE_STOP", "DECODING", "time", "os", "subprocess", "RATE", "SAME_VOICE",
           "MAX_SPEAKERS"]


@pytest.fixture
def fa():
    """The module, with every name a test may rebind put back afterwards."""
    saved = {name: getattr(ferrow_audio, name) for name in REBOUND}
    yield ferrow_audio
    for name, value in saved.items():
        setattr(ferrow_audio, name, value)
    ferrow_audio.Session.active.clear()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def port(fa):
    fa.WHISPER_PORT = free_port()
    return fa.WHISPER_PORT


@pytest.fixture(scope="session")
def tiny_model(tmp_path_factory):
    path = tmp_path_factory.mktemp("models") / "tiny.bin"
    make_tiny_model.write(path)
    return path


@pytest.fixture
def model(fa, tiny_model):
    fa.WHISPER_MODEL = tiny_model
    return tiny_model


def real_server():
    path = os.environ.get("FERROW_WHISPER_SERVER", "")
    if not os.access(path, os.X_OK):
        pytest.fail(f"whisper-server is not built at {path!r}: run scripts/setup")
    return path


def put_on_path(monkeypatch, folder, name, body):
    """Writes a shell script `name` into `folder` and puts `folder` first on PATH."""
    script = folder / name
    script.write_text("#!/bin/sh\n" + body)
    script.chmod(0o755)
    monkeypatch.setenv("PATH", f"{folder}{os.pathsep}{os.environ['PATH']}")
    return script


class Launches:
    """A whisper-server on PATH that records each command line, then runs `then`."""

    def __init__(self, folder, monkeypatch, then):
        self.log = folder / "launches"
        self.log.touch()
        put_on_path(monkeypatch, folder, "whisper-server", f'echo "$@" >> "{self.log}"\n{then}\n')

    def lines(self):
        return self.log.read_text().splitlines()


@pytest.fixture
def launches(tmp_path, monkeypatch):
    """whisper-server on PATH is the real one, its launches recorded."""
    return Launches(tmp_path, monkeypatch, f'exec "{real_server()}" "$@"')


@pytest.fixture
def whispers():
    """Makes Whisper objects and stops their servers at the end."""
    made = []

    def make(fa, log=None):
        whisper = fa.Whisper(log if log is not None else (lambda message: None))
        made.append(whisper)
        return whisper

    yield make
    for whisper in made:
        proc = whisper.proc
        whisper.stop()
        if proc is not None:
            proc.wait(timeout=30)


@pytest.fixture
def sleeper():
    """A child process that runs until it is signalled."""
    proc = subprocess.Popen(["sleep", "600"])
    yield proc
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=30)


class Clock:
    """Stands in for the module's `time`. `time()` answers `now` (the real
    time while it is None). The sleeps of the threads it controls are
    recorded; with `stepped` they wait for `step()`, with `real` they last
    as long as asked, otherwise they return at once. Threads it does not
    control (the reapers of other Whisper objects) sleep for real.

    It controls the thread that makes it, or with `new_threads`, every thread
    started after it was made."""

    def __init__(self, now=None, stepped=False, real=False, new_threads=False):
        self.now = now
        self.stepped = stepped
        self.real = real
        if new_threads:
            old = set(threading.enumerate())
            self.controls = lambda thread: thread not in old
        else:
            maker = threading.current_thread()
            self.controls = lambda thread: thread is maker
        self.sleeps = []
        self._asleep = threading.Semaphore(0)
        self._wake = threading.Semaphore(0)

    def time(self):
        return real_time.time() if self.now is None else self.now

    def sleep(self, seconds):
        if not self.controls(threading.current_thread()):
            return real_time.sleep(seconds)
        self.sleeps.append(seconds)
        if self.real:
            real_time.sleep(seconds)
        if self.stepped:
            self._asleep.release()
            assert self._wake.acquire(timeout=60)

    def wait_asleep(self):
        assert self._asleep.acquire(timeout=30), "the controlled thread did not come back to sleep"

    def step(self):
        """Ends the current sleep and waits until the thread sleeps again."""
        self._wake.release()
        self.wait_asleep()


def python_listener(port):
    """A listener on `port` that is not whisper-server (a Python process),
    sharing the port as a second listener would."""
    code = ("import socket, sys, time\n"
            "s = socket.socket()\n"
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)\n"
            f"s.bind(('127.0.0.1', {port}))\n"
            "s.listen()\n"
            "print('listening', flush=True)\n"
            "time.sleep(600)\n")
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "listening"
    return proc


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


class RecordedLaunches:
    """Stands in for the module's `subprocess`: keeps every process launched."""

    def __init__(self):
        self.procs = []

    def __getattr__(self, name):
        return getattr(subprocess, name)

    def Popen(self, *args, **kw):  # noqa: N802 - the name the module calls
        proc = subprocess.Popen(*args, **kw)
        self.procs.append(proc)
        return proc


def taken_message(port):
    return f"^Whisper did not start: another program holds port {port}$"

"""Whose listeners on the port count as the launched server's, what other
listeners do to a launch and to each request, and that nothing launched
outlives its end."""
import contextlib
import os
import pathlib
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from conftest import host_env
from stub_server import StubServer
from whisper_fixtures import (Clock, RecordedLaunches, fa, launches, model, port, put_on_path,  # noqa: F401
                              real_server, taken_message, tiny_model, whispers)


HOST = pathlib.Path(__file__).resolve().parent / "host"


def group_members(group):
    """The processes of process group `group` that have not ended (zombies
    are ended: only their exit status is left to collect)."""
    members = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat_file:
                stat = stat_file.read()
        except (OSError, ValueError):
            continue
        state, _parent, pgrp = stat[stat.rindex(")") + 2:].split()[:3]
        if int(pgrp) == group and state != "Z":
            members.append(int(entry))
    return members


def wait_until_empty(group, seconds=30):
    deadline = time.monotonic() + seconds
    while group_members(group) and time.monotonic() < deadline:
        time.sleep(0.05)
    return group_members(group)


@pytest.fixture
def launcher(tmp_path, monkeypatch):
    """whisper-server on PATH is a launcher that runs the real server as its
    child, not in its own place."""
    put_on_path(monkeypatch, tmp_path, "whisper-server", f'"{real_server()}" "$@"\n')


HOST_WITH_A_SERVER = """
import os
import sys
os.environ.pop("LD_PRELOAD", None)  # a sanitizer's runtime is for this interpreter, not for the server
sys.path[:0] = [{module_dir!r}, {host_dir!r}]
import numpy as np
import ferrow_audio
ferrow_audio.WHISPER_PORT = {port}
ferrow_audio.WHISPER_MODEL = {model!r}
whisper = ferrow_audio.Whisper(print)
"""


def run_host(port, model, then, ensure="whisper.ensure()\n"):
    """Runs a host that launches the server (by the code `ensure`), then the
    code `then`, and ends; the lines it printed."""
    code = HOST_WITH_A_SERVER.format(module_dir=os.environ["FERROW_AUDIO_DIR"], host_dir=str(HOST), port=port,
                                     model=str(model)) + ensure + then
    done = subprocess.run([sys.executable, "-c", code], env=host_env(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def launch_in_a_host_that_exits(port, model):
    """Runs a host that launches the server and exits; its process group."""
    return int(run_host(port, model, "print(whisper.proc.pid, flush=True)\n")[-1])


@pytest.mark.parametrize("end", ["stop", "host exit"])
def test_a_launcher_on_path_is_ready_and_nothing_outlives_the_end(fa, port, model, launcher, whispers, end):
    if end == "host exit":
        group = launch_in_a_host_that_exits(port, model)
    else:
        whisper = whispers(fa)
        text, _ = whisper.transcribe(np.zeros(16000, np.float32), "")
        assert text == "a" and whisper.ready is True
        group = whisper.proc.pid
        assert len(group_members(group)) == 2  # the launcher and the server it runs
        whisper.stop()
    try:
        assert wait_until_empty(group) == []
    finally:
        if group_members(group):
            os.killpg(group, 9)


FORK_AND_TRANSCRIBE = """
server = whisper.proc
child = os.fork()
if child == 0:
    sys.exit(0)  # a normal end: the interpreter finishes and its exit hooks run
assert os.waitpid(child, 0)[1] == 0
text, _ = whisper.transcribe(np.zeros(16000, np.float32), "")
print(text, whisper.proc is server, server.poll(), flush=True)
whisper.stop()
"""


def test_a_forked_child_that_exits_leaves_the_parents_server(port, model, launches):
    # The next phrase is the same server's: none was ended, none launched anew.
    assert run_host(port, model, FORK_AND_TRANSCRIBE)[-1] == "a True None"
    assert len(launches.lines()) == 1


def servers_on(port):
    """The processes run with "--port" `port` on their command line."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline_file:
                args = cmdline_file.read().split(b"\0")
        except (OSError, ValueError):
            continue
        if b"--port" in args and str(port).encode() in args and int(entry) != os.getpid():
            found.append(int(entry))
    return found


@pytest.fixture
def daemoniser(tmp_path, monkeypatch, port):
    """whisper-server on PATH starts the real server in a session of its own
    and exits once it is there, as a launcher that daemonises does."""
    put_on_path(monkeypatch, tmp_path, "whisper-server",
                f'setsid "{real_server()}" "$@" </dev/null >/dev/null 2>&1 &\n'
                'until [ "$(cut -d" " -f6 /proc/$!/stat)" = "$!" ]; do sleep 0.01; done\n')
    yield
    for pid in servers_on(port):
        os.kill(pid, 9)


def test_a_launcher_that_puts_the_server_out_of_its_group_is_named(fa, port, model, daemoniser, whispers):
    whisper = whispers(fa)
    command = f"{real_server()} -m {model} --host 127.0.0.1 --port {port} -l auto -t 6 -nt"
    for _ in range(2):  # the next launch's port clearing ends the server left the first time
        with pytest.raises(RuntimeError) as raised:
            whisper.ensure()
        [server] = servers_on(port)
        assert str(raised.value) == (
            f"Whisper did not start: process {server} ({command}), started by the launched whisper-server "
            f"outside its process group, holds port {port}; a launcher must keep its server in its own process group")
        assert whisper.proc is None and whisper.ready is False



def put_deaf_to_sigterm(tmp_path, monkeypatch, then):
    """Puts on PATH a whisper-server that ignores SIGTERM and never listens,
    as the real one does when the signal lands while it starts, and runs a
    child that ignores it too; then it runs `then` (waits, or exits). It
    writes its pid to the file given back once the child runs."""
    ignoring = tmp_path / "ignoring"
    put_on_path(monkeypatch, tmp_path, "whisper-server",
                f"trap '' TERM\nsleep 600 &\necho $$ > \"{ignoring}.part\"\n"
                f"mv \"{ignoring}.part\" \"{ignoring}\"\n{then}\n")
    return ignoring


def wait_for_file(path, seconds=60):
    deadline = time.monotonic() + seconds
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    return path.read_text().strip()


# How a launch whose processes ignore SIGTERM comes to its end, what the
# server does meanwhile, and what `ensure`, waiting for it, then says.
@pytest.mark.parametrize("end, then, failure", [
    ("stop", "wait", "Whisper did not start"),
    ("another program on the port", "wait", "Whisper did not start: another program holds port {port}"),
    ("the launcher exits", "exit 1", "Whisper did not start"),
])
def test_a_launch_that_ignores_sigterm_is_killed_after_its_end(fa, port, model, whispers, tmp_path, monkeypatch,
                                                               end, then, failure):
    ignoring = put_deaf_to_sigterm(tmp_path, monkeypatch, then)
    whisper = whispers(fa)
    failures = []

    def ensure():
        try:
            whisper.ensure()
        except RuntimeError as error:
            failures.append(str(error))

    ensuring = threading.Thread(target=ensure)
    ensuring.start()
    group = int(wait_for_file(ignoring))
    with contextlib.ExitStack() as stack:
        if end == "stop":
            whisper.stop()
        elif end == "another program on the port":
            stack.enter_context(StubServer(port))
        try:
            assert wait_until_empty(group, seconds=60) == []
        finally:
            if group_members(group):
                os.killpg(group, 9)
        ensuring.join(timeout=60)
    assert not ensuring.is_alive() and failures == [failure.format(port=port)]
    assert whisper.ready is False


ENSURE_IN_A_THREAD = """
import threading
import time
threading.Thread(target=whisper.ensure, daemon=True).start()
while not os.path.exists({ignoring!r}):
    time.sleep(0.05)
"""


def test_a_launch_that_ignores_sigterm_is_killed_at_the_hosts_exit(port, model, tmp_path, monkeypatch):
    ignoring = put_deaf_to_sigterm(tmp_path, monkeypatch, "wait")
    run_host(port, model, "", ensure=ENSURE_IN_A_THREAD.format(ignoring=str(ignoring)))
    group = int(ignoring.read_text())
    try:
        assert wait_until_empty(group, seconds=60) == []
    finally:
        if group_members(group):
            os.killpg(group, 9)


# Listeners of another program, as (address, IPV6_V6ONLY), and whether a
# connection to 127.0.0.1 reaches one of them. Those it cannot reach share
# one case: each launch pays for the server's first answer.
@pytest.mark.parametrize("listeners, reached", [
    ([("127.0.0.1", None)], True),
    ([("0.0.0.0", None)], True),
    ([("::", 0)], True),
    ([("::1", None), ("::", 1), ("127.0.0.2", None)], False),
])
def test_another_listener_fails_the_launch_at_once_only_where_requests_reach_it(fa, port, model, launches,
                                                                                 whispers, listeners, reached):
    recorded = RecordedLaunches()
    fa.subprocess = recorded
    clock = Clock(real=True)
    fa.time = clock
    whisper = whispers(fa)
    with contextlib.ExitStack() as stack:
        others = [stack.enter_context(StubServer(port, address, v6only)) for address, v6only in listeners]
        if reached:
            with pytest.raises(RuntimeError, match=taken_message(port)):
                whisper.transcribe(np.zeros(16000, np.float32), "private words")
            assert clock.sleeps == []  # at once, not after the readiness attempts
            assert whisper.proc is None and whisper.ready is False
            [launched] = recorded.procs
            assert wait_until_empty(launched.pid) == []
        else:
            text, _ = whisper.transcribe(np.zeros(16000, np.float32), "private words")
            assert text == "a" and whisper.ready is True
        assert [other.requests for other in others] == [[]] * len(others)


def test_a_program_that_joins_the_port_after_readiness_is_sent_nothing(fa, port, model, launches, whispers):
    # Launches are counted as the module makes them: a launch ended at once
    # may be gone before its launcher script has written its line.
    recorded = RecordedLaunches()
    fa.subprocess = recorded
    whisper = whispers(fa)
    whisper.ensure()
    first = whisper.proc
    # Same user, SO_REUSEPORT, 127.0.0.1: the kernel would hand it requests.
    with StubServer(port) as joiner:
        with pytest.raises(ConnectionError, match=f"^another program holds port {port}$"):
            whisper.transcribe(np.zeros(16000, np.float32), "private words")
        first.wait(timeout=30)  # ended (whisper-server ends on SIGTERM)
        assert whisper.proc is None and whisper.ready is False
        for _ in range(5):  # each next phrase relaunches, and the launch finds it there
            with pytest.raises(RuntimeError, match=taken_message(port)):
                whisper.transcribe(np.zeros(16000, np.float32), "private words")
        assert joiner.requests == []
    text, _ = whisper.transcribe(np.zeros(16000, np.float32), "")
    assert text == "a" and whisper.ready is True
    assert len(recorded.procs) == 7

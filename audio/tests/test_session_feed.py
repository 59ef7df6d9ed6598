"""Session construction, feeding, the archive, loudness, lead-in and finish,
with a scripted detector where exact numbers matter."""
import ctypes
import os
import pathlib
import stat
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest
from conftest import host_env

import ferrow_audio as fa
from session_support import (STARTED, FakeWhisper, Host, ItemRecorder, archive_files, catch_thread_errors,
                             feed_chunks, host_modules, make_session, place, raw)

FAKE = ctypes.CDLL(os.environ["FERROW_FAKE_VAD_LIB"])
FAKE.fake_vad_odd_accepts.restype = ctypes.c_long
FAKE.fake_vad_overlaps.restype = ctypes.c_long


def fake_config():
    buf = ctypes.create_string_buffer(4096)
    FAKE.fake_vad_last_config(buf, len(buf))
    return dict(part.split("=", 1) for part in buf.value.decode().split(" "))


def ramp(n):
    """Sample i holds the value i, so every phrase item shows where it came from."""
    return np.arange(n, dtype=np.float32)


def test_construction_makes_detectors_archive_worker_and_active(place):
    session, _ = make_session("weekly")
    try:
        config = fake_config()
        assert config["model"] == str(place.root / "script.vad")
        assert (config["min_silence"], config["min_speech"], config["max_speech"]) == ("0.6", "0.3", "20")
        assert (config["sample_rate"], config["buffer"]) == ("16000", "120")
        # Everything else keeps the library's defaults: zero-filled.
        assert (config["threshold"], config["window"], config["num_threads"], config["provider"]) == \
            ("0", "0", "0", "(null)")
        assert session.window == 512
        assert session.started == STARTED
        assert sorted(os.listdir(place.audio / "weekly")) == ["1700000000123-mic.pcm", "1700000000123-system.pcm"]
        assert session.worker.daemon and session.worker.is_alive()
        assert "weekly" in fa.Session.active
        names = [session.room.names, session.room_unenrolled.names, session.call.names]
        assert names == [[f"Speaker {i}" for i in range(1, 9)],
                         ["Me"] + [f"Speaker {i}" for i in range(1, 8)],
                         [f"Speaker {c}" for c in "ABCDEFGH"]]
        assert session.recent_call == [] and session.call_loud == []
    finally:
        session.finish()
    assert "weekly" not in fa.Session.active


def test_the_channels_state_is_plain_attributes_that_feeding_goes_on_from(place, monkeypatch):
    monkeypatch.setattr(fa, "KEPT", 2000)
    place.script("segment 100 400 1024")
    session, _ = make_session("fields")
    try:
        ItemRecorder(session)
        mic = ramp(1500)
        feed_chunks(session, "mic", mic, [700, 800])
        session.feed("system", raw(ramp(300)))
        assert session.received == {"mic": 1500, "system": 300}
        # Whole windows of 512 went to the detector; the rest waits.
        assert np.array_equal(session.pending["mic"], mic[1024:]) and session.pending["mic"].dtype == np.float32
        assert np.array_equal(session.pending["system"], ramp(300))
        assert np.array_equal(session.kept["mic"], mic) and len(session.kept["system"]) == 300
        assert session.last_end == {"mic": 500, "system": 0}
        # The archive files themselves, open for appending bytes.
        for name, file in session.files.items():
            assert file.name == str(place.audio / "fields" / f"1700000000123-{name}.pcm")
            assert file.mode == "ab" and not file.closed
        assert sorted(session.vads) == ["mic", "system"] and session.window == 512

        # What the host puts there is what the next chunk goes on from.
        session.received["system"] = 16000
        session.kept["system"] = np.array([7.0], np.float32)
        session.pending["system"] = np.zeros(500, np.float32)
        session.feed("system", raw(np.full(1600, 0.5)))
        assert session.call_loud[-1] == (STARTED + 1.0, True)
        assert session.received["system"] == 17600
        assert session.kept["system"][0] == 7.0 and len(session.kept["system"]) == 1601
        assert len(session.pending["system"]) == (500 + 1600) % 512
    finally:
        session.finish()
    assert all(file.closed for file in session.files.values())


@pytest.mark.parametrize("kept, sizes", [(3000, [37, 1001, 4097, 313]), (512, [100, 512, 2048]), (0, [700])])
def test_the_history_is_the_latest_samples_and_arrays_given_out_stay_as_they_were(place, monkeypatch, kept, sizes):
    monkeypatch.setattr(fa, "KEPT", kept)
    session, _ = make_session()
    fed, given = np.zeros(0, np.float32), []
    for i in range(40):
        chunk = ramp(sizes[i % len(sizes)]) + len(fed)
        session.feed("mic", raw(chunk))
        fed = np.concatenate([fed, chunk])
        history = session.kept["mic"]
        assert history.dtype == np.float32 and np.array_equal(history, fed[len(fed) - min(kept, len(fed)):])
        given.append((history, history.copy()))
    session.finish()
    assert all(np.array_equal(array, copy) for array, copy in given)


@pytest.mark.parametrize("meeting_id, error", [
    ("", ValueError), (".", ValueError), ("..", ValueError), ("a/b", ValueError), ("/etc", ValueError),
    ("a\\b", ValueError), ("a\0b", ValueError), (7, TypeError),
])
def test_meeting_id_that_cannot_name_a_folder_is_refused_before_anything_is_made(place, meeting_id, error):
    with pytest.raises(error):
        make_session(meeting_id)
    assert not place.audio.exists()
    assert meeting_id not in fa.Session.active


def test_meeting_id_with_dots_inside_is_a_folder_name(place):
    session, _ = make_session("a..b")
    session.finish()
    assert (place.audio / "a..b").is_dir()


@pytest.mark.parametrize("what", ["library", "functions", "model"])
def test_missing_detector_fails_construction_and_leaves_no_archive(place, monkeypatch, what):
    message = ""
    if what == "library":
        monkeypatch.setenv("FERROW_SHERPA_ONNX_LIB", str(place.root / "no-such-lib.so"))
        expected = ImportError
    elif what == "functions":
        # A library that loads but has none of the detector's functions.
        monkeypatch.setenv("FERROW_SHERPA_ONNX_LIB", "libm.so.6")
        expected = ImportError
        message = "lacks SherpaOnnxCreateVoiceActivityDetector$"
    else:
        monkeypatch.setattr(fa, "VAD_MODEL", place.root / "missing.onnx")
        expected = RuntimeError
    with pytest.raises(expected, match=message):
        make_session("m1")
    assert not place.audio.exists()
    assert "m1" not in fa.Session.active


def test_archive_holds_converted_samples_and_exactly_what_was_fed(place):
    values = [1.5, 1.0, -1.0, -2.0, 0.5, -0.5, 0.00003, float("nan"), float("inf"), float("-inf")]
    expected = [32767, 32767, -32767, -32767, 16383, -16383, 0, 0, 32767, -32767]
    session, _ = make_session()
    session.feed("mic", raw(values))
    session.feed("mic", b"")
    session.feed("system", raw(ramp(5000) / 10000))
    with pytest.raises(ValueError):
        session.feed("mic", b"\0" * 6)
    with pytest.raises(KeyError):
        session.feed("Mic", raw([0.5]))
    session.finish()
    files = archive_files(place)
    mic = np.frombuffer(files["1700000000123-mic.pcm"], dtype="<i2")
    assert mic.tolist() == expected
    assert len(files["1700000000123-system.pcm"]) == 2 * 5000


def test_archive_appends_to_an_existing_file(place):
    folder = place.audio / "m1"
    folder.mkdir(parents=True)
    (folder / "1700000000123-mic.pcm").write_bytes(b"\1\2")
    session, _ = make_session()
    session.feed("mic", raw([0.5]))
    session.finish()
    assert archive_files(place)["1700000000123-mic.pcm"] == b"\1\2" + np.int16(16383).tobytes()


@pytest.fixture(params=[0o000, 0o022, 0o077])
def umask(request):
    old = os.umask(request.param)
    yield request.param
    os.umask(old)


def mode(path):
    return stat.S_IMODE(path.stat().st_mode)


def test_the_archive_is_private_whatever_the_umask(place, umask):
    place.audio.parent.mkdir(exist_ok=True)
    session, _ = make_session("a-b")
    session.feed("mic", raw([0.5]))
    session.finish()
    folder = place.audio / "a-b"
    assert (mode(place.audio), mode(folder)) == (0o700, 0o700)
    assert sorted(mode(f) for f in folder.iterdir()) == [0o600, 0o600]


def test_an_existing_archive_folder_and_file_keep_their_modes(place, umask):
    folder = place.audio / "m1"
    folder.mkdir(parents=True)
    folder.chmod(0o750)
    (folder / "1700000000123-mic.pcm").write_bytes(b"")
    (folder / "1700000000123-mic.pcm").chmod(0o640)
    session, _ = make_session()
    session.finish()
    assert mode(folder) == 0o750
    assert mode(folder / "1700000000123-mic.pcm") == 0o640
    assert mode(folder / "1700000000123-system.pcm") == 0o600


def test_feed_after_finish_fails_and_finish_twice_does_not(place):
    session, _ = make_session()
    session.finish()
    with pytest.raises(ValueError):
        session.feed("mic", raw([0.1]))
    session.finish()
    assert "m1" not in fa.Session.active


def test_detector_gets_whole_windows_whatever_the_chunks(place):
    place.script("segment 0 100 100000")
    FAKE.fake_vad_reset()
    session, _ = make_session()
    feed_chunks(session, "mic", ramp(20000), [37, 1001, 4097, 313])
    session.finish()
    assert FAKE.fake_vad_odd_accepts() == 0


def test_loudness_entries_per_whole_block_of_each_system_chunk(place):
    session, _ = make_session()
    quiet, loud = 0.01, 0.02  # the threshold itself is not loud
    session.feed("system", raw(np.full(1599, loud)))
    assert session.call_loud == []
    session.feed("system", raw(np.full(1600, quiet)))
    session.feed("system", raw(np.r_[np.full(1600, loud), np.full(2400, quiet)]))
    session.feed("mic", raw(np.full(4000, loud)))  # the microphone is never measured
    t0 = STARTED + 1599 / 16000
    t1 = STARTED + 3199 / 16000
    assert session.call_loud == [(t0, False), (t1, True), (t1 + 0.1, False)]
    session.finish()


@pytest.mark.parametrize("channel, sizes, told", [
    ("system", [320] * 20, 320),             # 20 ms chunks: never a whole block
    ("system", [1600, 4000, 1600], 4000),    # some samples of one chunk unmeasured
    ("system", [1600, 3200, 0, 1000], None),  # only the last chunk is short
    ("mic", [320] * 20, None),               # the microphone is not measured
])
def test_chunks_that_leave_call_audio_unmeasured_are_told_once(place, channel, sizes, told):
    class ThreadNoting(Host):
        def log(self, message):
            self.logged.append((message, threading.current_thread()))

    session, host = make_session(host=ThreadNoting())
    for n in sizes:
        session.feed(channel, raw(np.zeros(n)))
    session.finish()
    if told is None:
        assert host.logged == []
    else:
        [(message, thread)] = host.logged
        assert f"chunks of {told} samples" in message and "multiples of 1600 samples" in message
        assert thread is session.worker  # given by the worker, never on the feeding thread


def test_a_log_that_raises_on_our_warning_ends_no_meeting(place, monkeypatch, capsys):
    caught = catch_thread_errors(monkeypatch)
    place.script("segment 1000 1000 3000\nsegment 5000 1000 7000\nsegment 9000 1000 11000")
    texts = iter(["one", "two", "three"])

    class RaisingLog(Host):
        def log(self, message):
            self.logged.append(message)
            raise ValueError("the host's log is broken")

    session, host = make_session(whisper=FakeWhisper(lambda _: (next(texts), "en")), host=RaisingLog())
    feed_chunks(session, "system", np.zeros(2000), [1000])  # uneven call chunks: the warning is due
    feed_chunks(session, "mic", ramp(12000), [1000])
    session.finish()
    assert [line["text"] for line in host.lines] == ["one", "two", "three"]
    assert caught == []
    [warning] = host.logged
    err = capsys.readouterr().err
    assert err.count(warning) == 1
    assert "ValueError: the host's log is broken" in err


def test_loudness_keeps_the_latest_600_entries_even_after_an_empty_chunk(place):
    session, _ = make_session()
    session.call_loud = [(float(i), False) for i in range(700)]
    session.feed("system", b"")
    assert len(session.call_loud) == 600 and session.call_loud[0] == (100.0, False)
    session.feed("system", raw(np.full(1600, 0.5)))
    assert len(session.call_loud) == 600 and session.call_loud[-1] == (STARTED, True)
    session.finish()


def lead_of(item):
    """(index of the item's first sample, its length) in the fed ramp."""
    channel, start, samples = item
    return int(samples[0]), len(samples)


def test_lead_in_is_capped_by_a_second_and_by_the_previous_phrase(place):
    # Segments: at 0.5 s; 0.4 s after the first ended; 3 s after the second ended.
    place.script("segment 8000 4000 13000\n"
                 "segment 18400 1000 20000\n"
                 "segment 67400 2000 70000\n")
    session, _ = make_session()
    items = ItemRecorder(session)
    feed_chunks(session, "mic", ramp(72000), [1000, 777, 2048])
    session.finish()
    assert [lead_of(item) for item in items.items] == [
        (0, 8000 + 4000),               # all 8000 earlier samples
        (12000, 6400 + 1000),           # only back to the first phrase's end
        (67400 - 16000, 16000 + 2000),  # at most one second
    ]
    starts = [start for _, start, _ in items.items]
    assert starts == [STARTED + 8000 / 16000 - 8000 / 16000,
                      STARTED + 18400 / 16000 - 6400 / 16000,
                      STARTED + 67400 / 16000 - 16000 / 16000]
    for _, _, samples in items.items:
        assert samples.dtype == np.float32


def test_no_lead_in_once_the_first_sample_left_the_history(place, monkeypatch):
    monkeypatch.setattr(fa, "KEPT", 16000)  # a history of one second
    place.script("segment 20000 1000 36500")
    session, _ = make_session()
    items = ItemRecorder(session)
    feed_chunks(session, "mic", ramp(40000), [1000])
    session.finish()
    [(channel, start, samples)] = items.items
    assert int(samples[0]) == 20000 and len(samples) == 1000
    assert start == STARTED + 20000 / 16000


def test_a_channel_drains_only_itself_and_finish_flushes_both(place):
    place.script("segment 1000 1000 3000\nflush 4000 500")
    session, _ = make_session()
    items = ItemRecorder(session)
    session.feed("system", raw(ramp(4600)))
    session.feed("mic", raw(ramp(4096) + 100000))
    session.finish()
    got = sorted((ch, int(s[0]), len(s)) for ch, _, s in items.items)
    # One scripted segment drained by each channel's own feed, the flush
    # segment at finish (cut to what the detector heard); the 504 samples of
    # the system chunk that make no whole window were never detected.
    assert got == [("mic", 100000, 2000), ("mic", 102000, 2096), ("system", 0, 2000), ("system", 2000, 2096)]


def test_archive_is_complete_when_feeding_stopped_mid_phrase(place):
    place.script("flush 1000 100000")
    session, _ = make_session()
    items = ItemRecorder(session)
    feed_chunks(session, "mic", ramp(30001), [3001])
    session.finish()
    assert len(archive_files(place)["1700000000123-mic.pcm"]) == 2 * 30001
    [samples] = [s for ch, _, s in items.items if ch == "mic"]
    assert len(samples) == 29696  # every whole window, the lead-in included


def test_after_the_worker_ended_phrases_are_no_longer_queued(place, monkeypatch):
    caught = catch_thread_errors(monkeypatch)
    place.script("segment 0 1000 1024\nsegment 2000 1000 4096\nsegment 5000 1000 8192")
    host = Host()

    def broken(lines):
        raise RuntimeError("host is gone")
    host.on_lines = broken
    session, _ = make_session(host=host)
    session.feed("mic", raw(ramp(1024)))
    session.worker.join(10)
    assert not session.worker.is_alive()
    assert [str(e) for e in caught] == ["host is gone"]
    feed_chunks(session, "mic", ramp(10000), [1000])
    assert session.queue.qsize() == 0
    session.finish()
    assert len(archive_files(place)["1700000000123-mic.pcm"]) == 2 * (1024 + 10000)


def test_finish_and_feed_never_use_a_detector_at_once(place):
    place.script("delay_us 200\n" + "".join(f"segment {i} 256 {i + 512}\n" for i in range(0, 200000, 1024)))
    FAKE.fake_vad_reset()
    session, _ = make_session()
    items = ItemRecorder(session)
    errors = []
    fed_some = threading.Event()

    def feeder():
        try:
            for i in range(400):
                session.feed("mic", raw(np.zeros(512, np.float32)))
                if i == 20:
                    fed_some.set()
        except ValueError as e:  # the archive closed under it
            errors.append(e)

    thread = threading.Thread(target=feeder)
    thread.start()
    assert fed_some.wait(10)
    session.finish()
    thread.join(30)
    assert not thread.is_alive(), "the feeder did not end within 30 s"
    assert len(errors) == 1  # the feeder was still feeding when finish closed the archive
    assert FAKE.fake_vad_overlaps() == 0
    starts = [start for _, start, _ in items.items]
    assert len(starts) == len(set(starts))  # no segment taken twice


def test_a_feed_that_fails_inside_gives_the_feeding_lock_back(place, monkeypatch):
    session, _ = make_session()
    kept = session.kept
    session.kept = {}  # no history to go on from
    with pytest.raises(KeyError):
        session.feed("mic", raw([0.5]))
    assert not session.feeding.locked()
    session.kept = kept
    session.feed("mic", raw([0.25]))
    session.finish()
    assert len(archive_files(place)["1700000000123-mic.pcm"]) == 2 * 2


def test_feed_runs_feed_under_the_lock_and_drains_by_name(place):
    session, _ = make_session()
    steps = []
    feed_body, drain_body = session._feed, session._drain

    def _feed(channel, data):
        steps.append(("_feed", channel, session.feeding.locked()))
        feed_body(channel, data)

    def _drain(channel):
        steps.append(("_drain", channel))
        drain_body(channel)

    session._feed, session._drain = _feed, _drain
    session.feed("mic", raw([0.1]))
    session.feed(channel="system", raw=b"")
    session.finish()
    assert steps == [("_feed", "mic", True), ("_drain", "mic"), ("_feed", "system", True), ("_drain", "system"),
                     ("_drain", "mic"), ("_drain", "system")]


def test_the_host_exits_cleanly_while_daemon_threads_feed(tmp_path):
    # Daemon threads still inside feed when the interpreter shuts down are
    # ended by it; the process must not abort on the way.
    (tmp_path / "script.vad").write_text("delay_us 2000\n")
    code = textwrap.dedent(f"""
        import os, sys, threading, time
        import numpy as np
        import ferrow_audio as fa
        fa.AUDIO, fa.VAD_MODEL = {str(tmp_path / "audio")!r}, {str(tmp_path / "script.vad")!r}
        session = fa.Session("m1", None, None, None, "en", None)
        chunk = np.zeros(5120, np.float32).tobytes()
        def feeder():
            while True:
                session.feed("mic", chunk)
        for _ in range(4):
            threading.Thread(target=feeder, daemon=True).start()
        time.sleep(0.3)
        print("exiting", flush=True)
        """)
    env = host_env(HOME=str(tmp_path), FERROW_SHERPA_ONNX_LIB=os.environ["FERROW_FAKE_VAD_LIB"],
               PYTHONPATH=os.pathsep.join([os.environ["FERROW_AUDIO_DIR"], str(pathlib.Path(__file__).parent / "host")]))
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "exiting\n", "")

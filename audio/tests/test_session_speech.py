"""Session with the real voice-activity detector on speech made at test time
by espeak-ng and sox."""
import importlib.util
import pathlib

import numpy as np
import pytest

from session_support import (RATE, STARTED, FakeWhisper, ItemRecorder, archive_files, feed_chunks, host_modules,
                             make_session, place, raw, silence, speech)

ODD = [37, 1001, 4097, 313, 2222]


@pytest.fixture
def voices(tmp_path_factory):
    folder = tmp_path_factory.mktemp("speech")
    return {
        "first": speech("We shipped the release on Friday afternoon.", folder, "first"),
        "second": speech("Next we plan the roadmap for the spring.", folder, "second"),
        "short": speech("Okay, sounds good.", folder, "short"),
    }


def offset_of(start):
    return round((start - STARTED) * RATE)


def test_two_phrases_with_a_short_gap_start_near_their_onsets(place, voices):
    place.real_vad()
    first, second = voices["first"], voices["second"]
    onset1, onset2 = 2 * RATE, 2 * RATE + len(first) + int(0.65 * RATE)
    audio = np.concatenate([silence(2), first, silence(0.65), second, silence(1.5)])
    session, _ = make_session()
    items = ItemRecorder(session)
    feed_chunks(session, "mic", audio, ODD)
    session.finish()
    assert [ch for ch, _, _ in items.items] == ["mic", "mic"]
    (_, start1, samples1), (_, start2, samples2) = items.items
    at1, at2 = offset_of(start1), offset_of(start2)
    # Each item is the fed audio from its start on: the time base is the sample count.
    assert np.array_equal(samples1, audio[at1:at1 + len(samples1)])
    assert np.array_equal(samples2, audio[at2:at2 + len(samples2)])
    # The first has a whole second of lead-in before a detected onset near the real one.
    assert abs(at1 + RATE - onset1) < 0.3 * RATE
    # The second's lead-in reaches back only to the end of the first phrase.
    assert at2 == at1 + len(samples1)
    assert at2 < onset2 < at2 + RATE
    assert len(archive_files(place)["1700000000123-mic.pcm"]) == 2 * len(audio)


def test_finish_flushes_speech_still_in_progress(place, voices):
    place.real_vad()
    audio = np.concatenate([silence(1.5), voices["first"]])
    audio = audio[: len(audio) - len(voices["first"]) // 3]  # cut mid-phrase
    session, _ = make_session()
    items = ItemRecorder(session)
    feed_chunks(session, "mic", audio, ODD)
    assert items.items == [] and session.queue.qsize() == 0
    session.finish()
    [(channel, start, samples)] = items.items
    at = offset_of(start)
    assert channel == "mic" and np.array_equal(samples, audio[at:at + len(samples)])
    assert at + len(samples) > len(audio) - 512  # up to the last whole window
    assert len(archive_files(place)["1700000000123-mic.pcm"]) == 2 * len(audio)


def test_call_audio_leaked_into_the_mic_is_echo_while_own_speech_is_me(place, voices, host_modules):
    place.real_vad()
    first, short = voices["first"], voices["short"]
    mic = np.concatenate([silence(1), 0.3 * first, silence(3), short, silence(3)])
    system = np.concatenate([silence(1), first, silence((len(mic) - len(first)) / RATE - 1)])[: len(mic)]
    said = {"first": "we shipped the release on friday afternoon", "short": "okay sounds good"}
    # The stand-in recogniser knows the phrases apart by length.
    whisper = FakeWhisper(lambda s: (said["first"] if len(s) > len(short) + 1.5 * RATE else said["short"], "en"))
    session, host = make_session(whisper=whisper)
    chunk = 3200
    for i in range(0, len(system), chunk):
        session.feed("system", system[i:i + chunk].astype("<f4").tobytes())
        session.feed("mic", mic[i:i + chunk].astype("<f4").tobytes())
    session.finish()
    got = sorted((l["speaker"], l["label"], l["text"]) for l in host.lines)
    assert got == [("me", "Me", said["short"]), ("them", "Speaker A", said["first"])]
    assert host.logged == []


def example_chunk():
    """The chunk size the README's example feeds."""
    path = pathlib.Path(__file__).resolve().parents[1] / "example" / "transcribe_wav.py"
    found = importlib.util.spec_from_file_location("transcribe_wav", path)
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)
    return example.CHUNK


def test_a_zero_delay_echo_fed_as_the_example_feeds_is_caught(place, voices, host_modules):
    place.real_vad()
    call = np.concatenate([silence(1), voices["first"], silence(2)])
    said = "we shipped the release on friday afternoon"
    session, host = make_session(whisper=FakeWhisper(lambda s: (said, "en")))
    chunk = example_chunk()
    # The microphone hears the call as it plays. Its phrase is queued before
    # the call's own, so only the call's loudness can tell it is echo.
    for i in range(0, len(call), chunk):
        session.feed("mic", raw(call[i:i + chunk]))
        session.feed("system", raw(call[i:i + chunk]))
    session.finish()
    assert [(l["speaker"], l["label"], l["text"]) for l in host.lines] == [("them", "Speaker A", said)]
    assert host.logged == []

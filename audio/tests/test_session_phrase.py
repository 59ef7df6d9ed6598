"""The worker side of Session: prompts, artefacts, echo, labels, line records
and phrase failures, with the recognition server and the host modules stood in."""
import numpy as np
import pytest

import ferrow_audio as fa
from session_support import (FakeWhisper, Host, catch_thread_errors, host_modules, make_session, place)

EN, ES = fa.MIXED["en"], fa.MIXED["es"]


def samples(n=16000):
    return np.zeros(n, dtype=np.float32)


@pytest.fixture
def answer(place):
    """A session whose recogniser answers `answer.text` for every phrase."""

    class Answer:
        text, lang = "hello world", "en"

    whisper = FakeWhisper(lambda _: (Answer.text, Answer.lang))
    session, host = make_session(whisper=whisper)
    Answer.session, Answer.host, Answer.whisper = session, host, whisper
    yield Answer
    session.finish()


@pytest.mark.parametrize("language, context, prompt", [
    ("es", "Ana, Luis", ES + " Ana, Luis"),
    ("en", "Ana", EN + " Ana"),
    ("auto", "Ana", EN + " Ana"),
    ("fr", "", EN),                 # the trailing blank is stripped
    ("en", " x" * 450, (EN + " x" * 450)[-800:]),  # only the context's last 800 characters
])
def test_prompt_is_the_opening_and_the_context_cut_to_800_characters(place, language, context, prompt):
    whisper = FakeWhisper(lambda _: ("hi", "en"))
    session, _ = make_session(whisper=whisper, host=Host(context=context), language=language)
    session._phrase("mic", 100.0, samples())
    session.finish()
    [(_, asked, lang)] = whisper.calls
    assert asked == prompt
    assert lang == language


@pytest.mark.parametrize("text", ["", "...", " - ", "Thanks for watching!", "THANKS FOR WATCHING",
                                  "Subtitulos por la comunidad", "subtítulos", "¡Suscríbete!", "see amara.org"])
@pytest.mark.parametrize("channel", ["mic", "system"])
def test_artefacts_are_dropped_without_a_trace(answer, host_modules, text, channel):
    meet, speaker = host_modules
    speaker.EMBEDDING = np.ones(4)
    answer.text = text
    assert answer.session._phrase(channel, 100.0, samples()) is None
    assert answer.session.recent_call == [] and speaker.calls == [] and meet.calls == []


def test_embedding_only_from_half_a_second_on(answer, host_modules):
    _, speaker = host_modules
    speaker.EMBEDDING = np.ones(4)
    answer.session._phrase("system", 100.0, samples(8000))
    answer.session._phrase("system", 100.0, samples(7999))
    assert [c for c in speaker.calls if c[0] == "_embed"] == [("_embed", 8000)]


def test_embedding_gets_the_samples_as_one_argument_whatever_their_type(answer, host_modules):
    _, speaker = host_modules
    speaker.EMBEDDING = np.ones(4)
    for made in (tuple, list, np.asarray):
        speaker.calls.clear()
        answer.session._phrase("system", 100.0, made(samples(8000)))
        assert [c for c in speaker.calls if c[0] == "_embed"] == [("_embed", 8000)], made


@pytest.mark.parametrize("call_phrase, mic_words, echo", [
    ((97.5, 99.5, {"hello", "world"}), "hello world again", True),   # 2 of 3 shared, windows overlap
    ((97.5, 99.0, {"hello", "world"}), "hello world again", False),  # ends exactly at start - 1
    ((103.0, 104.0, {"hello", "world"}), "hello world again", False),  # starts exactly at end + 1
    ((100.0, 101.0, {"a", "b", "c"}), "a b c d e", True),            # 3 of 5 is 0.6
    ((100.0, 101.0, {"a", "b"}), "a b c d", False),                  # 2 of 4 is 0.5
    ((100.0, 101.0, {"a", "b", "c", "d", "e"}), "a b c d e f g h i j", False),  # the mic's own count divides
    ((100.0, 101.0, {"don", "t", "stop"}), "Don't stop", True),      # an apostrophe splits words
])
def test_echo_by_words_heard_on_the_call(answer, call_phrase, mic_words, echo):
    answer.session.recent_call = [call_phrase]
    answer.text = mic_words
    line = answer.session._phrase("mic", 100.0, samples(32000))  # 100.0 to 102.0
    assert (line is None) == echo


@pytest.mark.parametrize("flags, share, echo", [
    ([True, True, True, False, False], 0.6, True),
    ([True, True, False, False, False], 0.4, False),
    ([], 0.0, False),
])
def test_echo_by_loudness_of_the_call(answer, flags, share, echo):
    answer.session.call_loud = [(100.0 + i * 0.1, f) for i, f in enumerate(flags)] + [(99.0, True), (103.0, True)]
    assert answer.session._call_sounding(100.0, 102.0) == share
    answer.text = "nothing said on the call"
    assert (answer.session._phrase("mic", 100.0, samples(32000)) is None) == echo


def test_call_sounding_includes_both_ends(answer):
    answer.session.call_loud = [(1.0, True), (2.0, False), (3.0, True)]
    assert answer.session._call_sounding(1.0, 3.0) == pytest.approx(2 / 3)


@pytest.mark.parametrize("old_end, kept", [(100.0, False), (100.1, True)])
def test_recent_call_keeps_30_seconds_before_the_new_end(answer, old_end, kept):
    old = (old_end - 1, old_end, {"x"})
    answer.session.recent_call = [old]
    answer.session._phrase("system", 129.0, samples(16000))  # ends at 130.0
    assert answer.session.recent_call[:-1] == ([old] if kept else [])
    assert answer.session.recent_call[-1] == (129.0, 130.0, {"hello", "world"})


def unit(i, n=4):
    v = np.zeros(n)
    v[i] = 1.0
    return v


def test_labels_while_not_enrolled_first_room_voice_is_me(answer, host_modules):
    _, speaker = host_modules
    voices = iter([unit(0), unit(1), unit(2), unit(0)])
    speaker.EMBEDDING = lambda s: next(voices)
    got = [answer.session._phrase("mic", 100.0 + 10 * i, samples(32000)) for i in range(4)]
    assert [(g["speaker"], g["label"]) for g in got] == [("me", "Me"), ("room", "Speaker 1"),
                                                         ("room", "Speaker 2"), ("me", "Me")]
    assert got[0] == {"speaker": "me", "label": "Me", "text": "hello world", "t": 100.0, "lang": "en"}
    assert list(got[0]) == ["speaker", "label", "text", "t", "lang"]


def test_labels_while_enrolled_use_the_voiceprint_even_when_the_call_is_loud(answer, host_modules, tmp_path):
    _, speaker = host_modules
    np.save(tmp_path / "me.npy", unit(0))
    speaker.VOICEPRINT, speaker.THRESHOLD, speaker.ENROLLED = str(tmp_path / "me.npy"), 0.7, True
    answer.session.call_loud = [(100.0 + i * 0.1, True) for i in range(20)]
    speaker.EMBEDDING = unit(0)
    me = answer.session._phrase("mic", 100.0, samples(32000))
    answer.session.call_loud = []
    speaker.EMBEDDING = unit(1)
    other = answer.session._phrase("mic", 110.0, samples(32000))
    speaker.EMBEDDING = None  # unavailable: the room table names its last voice
    short = answer.session._phrase("mic", 120.0, samples(4000))
    assert [(l["speaker"], l["label"]) for l in (me, other, short)] == [
        ("me", "Me"), ("room", "Speaker 1"), ("room", "Speaker 1")]


@pytest.mark.parametrize("bad", [np.inf, -np.inf, np.nan])
def test_an_embedding_that_is_not_finite_is_labelled_as_none(answer, host_modules, tmp_path, bad):
    _, speaker = host_modules
    np.save(tmp_path / "me.npy", unit(0))
    speaker.VOICEPRINT, speaker.THRESHOLD, speaker.ENROLLED = str(tmp_path / "me.npy"), 0.7, True
    damaged = unit(1).copy()
    damaged[0] = bad  # infinity scores infinitely high against the voiceprint
    got = []
    for embedding in (unit(1), damaged, unit(2), damaged, unit(1), unit(0)):
        speaker.EMBEDDING = embedding
        line = answer.session._phrase("mic", 100.0 + 10 * len(got), samples(32000))
        got.append((line["speaker"], line["label"]))
    # Never the person's voice nor a voice of its own: the voice named last.
    assert got == [("room", "Speaker 1"), ("room", "Speaker 1"), ("room", "Speaker 2"), ("room", "Speaker 2"),
                   ("room", "Speaker 1"), ("me", "Me")]
    assert len(answer.session.room.centroids) == 2


def test_call_phrases_outside_a_live_meeting_get_call_voices(answer, host_modules):
    _, speaker = host_modules
    voices = iter([unit(0), unit(1)])
    speaker.EMBEDDING = lambda s: next(voices)
    got = [answer.session._phrase("system", 100.0 + 10 * i, samples(32000)) for i in range(2)]
    assert [(g["speaker"], g["label"]) for g in got] == [("them", "Speaker A"), ("them", "Speaker B")]


@pytest.mark.parametrize("name, label", [(None, "Speaker A"), ("", "Speaker A"), ("Dana", "Dana")])
def test_live_meeting_names_call_voices_through_the_host(answer, host_modules, name, label):
    meet, speaker = host_modules
    meet.LIVE.add("m1")
    meet.NAMES["m1"] = name
    speaker.EMBEDDING = np.ones(4)
    line = answer.session._phrase("system", 100.0, samples(32000))
    assert (line["speaker"], line["label"]) == ("them", label)
    assert ("name_for", "m1", 100.0, 102.0, "hello world") in meet.calls
    assert answer.session.recent_call == [(100.0, 102.0, {"hello", "world"})]
    assert speaker.calls == []  # no embedding, no voiceprint while live


def test_live_meeting_mic_is_me_unless_it_is_echo(answer, host_modules, tmp_path):
    meet, speaker = host_modules
    meet.LIVE.add("m1")
    np.save(tmp_path / "me.npy", unit(0))
    speaker.VOICEPRINT, speaker.ENROLLED, speaker.EMBEDDING = str(tmp_path / "me.npy"), True, unit(0)
    assert answer.session._phrase("mic", 100.0, samples(32000))["label"] == "Me"
    answer.session.recent_call = [(100.0, 102.0, {"hello", "world"})]
    assert answer.session._phrase("mic", 100.0, samples(32000)) is None


def test_worker_logs_one_line_per_failed_phrase_and_goes_on(place):
    answers = iter([RuntimeError("Whisper did not start"), ("next one", "en")])
    session, host = make_session(whisper=FakeWhisper(lambda _: next(answers)))
    session.queue.put(("mic", 100.0, samples()))
    session.queue.put(("mic", 110.0, samples()))
    session.finish()
    assert host.logged == ["! Ferrow could not transcribe a phrase: Whisper did not start"]
    assert [l["text"] for l in host.lines] == ["next one"]


def test_an_error_of_on_lines_ends_the_worker(place, monkeypatch):
    caught = catch_thread_errors(monkeypatch)
    host = Host()
    seen = []

    def on_lines(lines):
        seen.append(lines)
        raise RuntimeError("host failed")
    host.on_lines = on_lines
    session, _ = make_session(host=host)
    for t in (100.0, 110.0):
        session.queue.put(("mic", t, samples()))
    session.finish()
    assert len(seen) == 1 and len(seen[0]) == 1
    assert [str(e) for e in caught] == ["host failed"]

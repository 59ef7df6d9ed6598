"""Voices: online speaker clustering rules."""
import numpy as np
import pytest

import ferrow_audio
from whisper_fixtures import fa  # noqa: F401

NAMES = [f"V{i}" for i in range(8)]


def unit(*values):
    v = np.array(values, dtype=np.float64)
    return v / np.linalg.norm(v)


def table(centroids, counts, last=0, names=NAMES):
    voices = ferrow_audio.Voices(names)
    voices.centroids[:] = centroids
    voices.counts[:] = counts
    voices.last = last
    return voices


U = unit(1.0, 0.0, 0.0)


def along(score):
    """An embedding whose dot product with U is `score`."""
    return np.array([score, 0.3, 0.0])


# (name, table maker, embedding, seconds, answer, number of voices after, last after)
CASES = [
    ("first phrase without embedding opens a zero voice", lambda: table([], []), None, 0.2, "V0", 1, 0),
    ("no embedding answers the voice named last", lambda: table([U, U, U, U], [1, 1, 1, 2], last=3), None, 5.0,
     "V3", 4, 3),
    ("first embedding opens voice 0 whatever its length", lambda: table([], []), along(0.1), 0.3, "V0", 1, 0),
    ("score at SAME_VOICE merges", lambda: table([U], [1]), along(0.55), 5.0, "V0", 1, 0),
    ("score just below SAME_VOICE opens a voice", lambda: table([U], [1]), along(0.5499), 1.0, "V1", 2, 1),
    ("a phrase under one second merges", lambda: table([U], [1]), along(0.5499), 0.9999, "V0", 1, 0),
    ("ties go to the lowest number",
     lambda: table([-U, -U, U, -U, -U, U], [1] * 6, last=5), along(0.9), 5.0, "V2", 6, 2),
    ("a full table merges even a negative score",
     lambda: table([unit(0, 1, 0)] * 3 + [unit(0, 0, 1)] + [unit(0, 1, 0)] * 4, [1] * 8),
     np.array([0.0, -1.0, -0.5]), 5.0, "V3", 8, 3),
    ("the zero voice scores 0 and a long phrase opens a voice", lambda: table([None], [1]), U, 2.0, "V1", 2, 1),
    ("a short phrase merges into the zero voice", lambda: table([None], [1]), U, 0.5, "V0", 1, 0),
]


@pytest.mark.parametrize("name, make, embedding, seconds, answer, voices, last", CASES, ids=[c[0] for c in CASES])
def test_label(name, make, embedding, seconds, answer, voices, last):
    table_ = make()
    assert table_.label(embedding, seconds) == answer
    assert len(table_.centroids) == len(table_.counts) == voices
    assert table_.last == last


def test_opening_keeps_the_embedding_itself():
    voices = ferrow_audio.Voices(NAMES)
    e = np.array([3.0, 4.0])
    assert voices.label(e, 0.3) == "V0"
    assert voices.centroids[0] is e and voices.counts == [1]


def test_zero_voice_then_short_phrase_takes_the_embedding_direction():
    voices = ferrow_audio.Voices(NAMES)
    voices.label(None, 0.2)
    assert voices.centroids == [None] and voices.counts == [1] and voices.last == 0
    assert voices.label(np.array([3.0, 4.0]), 0.5) == "V0"
    np.testing.assert_allclose(voices.centroids[0], [0.6, 0.8])
    assert voices.counts == [2]


def test_merge_is_the_running_mean_scaled_to_unit_length():
    c0, e = unit(1.0, 1.0, 0.0), unit(1.0, 0.2, 0.0)
    voices = table([unit(0, 0, 1), c0], [1, 3])
    assert voices.label(e, 3.0) == "V1"
    mean = (3 * c0 + e) / 4
    np.testing.assert_allclose(voices.centroids[1], mean / np.linalg.norm(mean))
    assert voices.counts == [1, 4] and voices.last == 1


def test_a_label_without_embedding_changes_nothing():
    voices = ferrow_audio.Voices(NAMES)
    for e in (U, unit(0, 1, 0), unit(0, 0, 1), unit(-1, 0, 0)):
        voices.label(e, 2.0)
    voices.label(unit(0, 0, 1), 2.0)  # merge into voice 2
    centroids = [c.copy() for c in voices.centroids]
    assert voices.label(None, 2.0) == "V2"
    assert all(np.array_equal(a, b) for a, b in zip(centroids, voices.centroids))
    assert voices.counts == [1, 1, 2, 1]


def test_a_mean_that_cannot_be_scaled_is_kept_as_it_is():
    voices = table([U], [1])
    embedding = np.array([-1.0, 0.0, 0.0])
    assert voices.label(embedding, 0.5) == "V0"
    assert np.array_equal(voices.centroids[0], (U * 1 + embedding) / 2)


A, B = unit(1.0, 0.1, 0.0), unit(0.0, 1.0, 0.1)
NAN = np.array([np.nan, 0.0, 0.0])
INF = np.array([0.0, -np.inf, 0.0])

# (name, [(embedding, seconds, answer)]): damaged embeddings among two voices.
DAMAGED = [
    ("before the known voices", [(NAN, 2.0, "V0"), (A, 2.0, "V1"), (B, 2.0, "V2"), (NAN, 2.0, "V2"),
                                 (A, 2.0, "V1"), (B, 2.0, "V2")]),
    ("after the known voices", [(A, 2.0, "V0"), (B, 2.0, "V1"), (NAN, 2.0, "V1"), (A, 2.0, "V0"),
                                (B, 2.0, "V1"), (A, 2.0, "V0")]),
    ("short ones that would merge", [(A, 2.0, "V0"), (B, 2.0, "V1"), (NAN, 0.5, "V1"), (INF, 0.5, "V1"),
                                     (A, 2.0, "V0"), (B, 2.0, "V1")]),
    ("not a finite number of any kind", [(A, 2.0, "V0"), (INF, 2.0, "V0"), (-INF, 2.0, "V0"), (B, 2.0, "V1"),
                                         (A * np.nan, 2.0, "V1"), (A, 2.0, "V0")]),
]


@pytest.mark.parametrize("name, steps", DAMAGED, ids=[d[0] for d in DAMAGED])
def test_an_embedding_that_is_not_finite_neither_matches_nor_joins(name, steps):
    voices = ferrow_audio.Voices(NAMES)
    for i, (embedding, seconds, answer) in enumerate(steps):
        assert voices.label(embedding, seconds) == answer, i
    for centroid in voices.centroids:
        assert centroid is None or np.isfinite(centroid).all()
    assert len(voices.centroids) <= 3


def test_a_score_that_is_not_a_number_never_wins():
    # A voice whose centroid went bad (set by hand) loses to every real score.
    voices = table([NAN, A, B], [1, 1, 1], last=0)
    assert voices.label(A, 2.0) == "V1"
    assert voices.label(B, 0.5) == "V2"
    assert voices.counts == [1, 2, 2]


def test_rebinding_the_module_constants_changes_later_labels(fa):
    voices = table([U], [1])
    fa.SAME_VOICE = 0.9
    assert voices.label(along(0.6), 2.0) == "V1"
    fa.MAX_SPEAKERS = 2
    assert voices.label(np.array([0.0, 0.0, 1.0]), 2.0) == "V0"
    assert len(voices.centroids) == 2


def test_a_constant_missing_from_the_module_comes_from_builtins_or_fails(fa, monkeypatch):
    import builtins

    voices = table([U], [1])
    monkeypatch.delattr(fa, "SAME_VOICE")
    with pytest.raises(NameError, match="SAME_VOICE"):
        voices.label(along(0.6), 2.0)
    assert voices.counts == [1]
    monkeypatch.setattr(builtins, "SAME_VOICE", 0.5, raising=False)
    assert voices.label(along(0.6), 2.0) == "V0"


def test_errors_leave_the_table_as_it_was():
    voices = table([U], [1])
    with pytest.raises(ValueError):
        voices.label(np.array([1.0, 0.0]), 2.0)
    assert voices.counts == [1] and len(voices.centroids) == 1

    short = ferrow_audio.Voices(["only"])
    short.label(U, 2.0)
    with pytest.raises(IndexError):
        short.label(unit(0, 1, 0), 2.0)
    assert short.counts == [1, 1]  # appended before the name was looked up


def test_keyword_arguments_and_the_very_list_given():
    names = ["a", "b"]
    voices = ferrow_audio.Voices(names=names)
    assert voices.names is names
    assert voices.label(embedding=None, seconds=1.0) == "a"
    assert voices._new(embedding=None) == "b"

"""Stand-in for the host's speaker-embedding module, for tests.

`_embed` answers `EMBEDDING` (or raises `Unavailable` when it is None; a
callable `EMBEDDING` is asked with the samples);
`ENROLLED` says whether a voiceprint is stored at `VOICEPRINT`.
"""

THRESHOLD = 0.7
VOICEPRINT = "/nonexistent/voiceprint.npy"
EMBEDDING = None
ENROLLED = False
calls = []


class Unavailable(Exception):
    pass


def _embed(samples):
    calls.append(("_embed", len(samples)))
    if EMBEDDING is None:
        raise Unavailable("no embedding")
    if callable(EMBEDDING):
        return EMBEDDING(samples)
    return EMBEDDING


def enrolled():
    calls.append(("enrolled",))
    return ENROLLED

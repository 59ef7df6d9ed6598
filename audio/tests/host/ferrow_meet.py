"""Stand-in for the host's live-meeting module, for tests.

Tests set `LIVE` (meeting ids that are live) and `NAMES` (what `name_for`
answers) directly; `calls` records every call in order.
"""

LIVE = set()
NAMES = {}
calls = []


def live(meeting_id):
    calls.append(("live", meeting_id))
    return meeting_id in LIVE


def name_for(meeting_id, start, end, text):
    calls.append(("name_for", meeting_id, start, end, text))
    return NAMES.get(meeting_id)

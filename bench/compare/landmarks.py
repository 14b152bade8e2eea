"""The played script, and where its parts landed in a captured stream, found by their content."""

from dataclasses import dataclass, field

import numpy as np

import signals

# The script, in seconds from the moment playback starts.
CLICKS_START, CLICK_COUNT, CLICK_PERIOD = 1.0, 20, 1.0
TONE = (22.0, 39.0)
MULTITONE = (40.0, 57.0)
SCRIPT_SECONDS = 58.0
SETTLE_SECONDS = 1.0  # kept clear of each segment's edges when measuring it

LOUD, AUDIBLE = 0.1, 0.01  # onset threshold; level below which a stretch counts as silent
QUIET_BEFORE_MS = 50  # an onset follows this much silence...
RINGING_MS = 5  # ...apart from a resampler's pre-ringing just before it
CLICK_MAX_AUDIBLE_MS = 20  # a click is audible for at most this long; a segment far longer


def script(rate):
    """Clicks, then a steady 1 kHz tone, then the multitone, silence in between."""
    samples = np.zeros(int(SCRIPT_SECONDS * rate), dtype=np.float32)
    burst = signals.click(rate)
    for k in range(CLICK_COUNT):
        first = int((CLICKS_START + k * CLICK_PERIOD) * rate)
        samples[first:first + len(burst)] += burst
    for (start, end), make in ((TONE, lambda a, n: signals.tone(signals.TONE_FREQUENCY, 0.5, a, n, rate)),
                               (MULTITONE, lambda a, n: signals.multitone(a, n, rate))):
        first, last = int(start * rate), int(end * rate)
        samples[first:last] = make(first, last - first)
    return samples


@dataclass
class Landmarks:
    tone_start: int | None = None  # frame where the steady tone begins
    clicks: dict = field(default_factory=dict)  # script index of each click -> frame of its onset

    def segment(self, span, rate):
        """The frames of a script segment, settle margins removed, placed from the tone's start."""
        first = self.tone_start + int((span[0] - TONE[0] + SETTLE_SECONDS) * rate)
        last = self.tone_start + int((span[1] - TONE[0] - SETTLE_SECONDS) * rate)
        return slice(first, last)


def locate(samples, rate):
    """Finds onsets that follow silence: a short one is a click, the first long one the tone.
    A click's script index comes from its distance to the tone, so missed clicks shift nothing."""
    block = rate // 1000
    envelope = np.abs(samples[: len(samples) // block * block]).reshape(-1, block).max(axis=1)
    loud, audible = envelope > LOUD, envelope > AUDIBLE
    onsets = [i for i in np.nonzero(loud)[0]
              if i >= QUIET_BEFORE_MS and not audible[i - QUIET_BEFORE_MS:i - RINGING_MS].any()]
    found = Landmarks()
    short = []
    for i in onsets:
        frame = i * block + int(np.argmax(np.abs(samples[i * block:(i + 1) * block]) > LOUD))
        if audible[i:i + 10 * CLICK_MAX_AUDIBLE_MS].sum() <= CLICK_MAX_AUDIBLE_MS:
            short.append(frame)
        elif found.tone_start is None:
            found.tone_start = frame
    if found.tone_start is None:
        return found
    for frame in short:
        index = round(TONE[0] - CLICKS_START - (found.tone_start - frame) / rate)
        if 0 <= index < CLICK_COUNT and frame < found.tone_start:
            found.clicks[index] = frame
    return found

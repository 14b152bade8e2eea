"""Draws the demo's two recordings of one conversation through a room: the system audio (left
channel) and the microphone (right channel) with the speech gate, and the right channel with echo
cancellation, on one time axis; what the microphone heard of the user drawn faintly behind each
right channel, and the periods where the speech gate muted the microphone shaded.

Usage: plot.py GATED.wav CANCELLED.wav DEMO.png MIC_SENTENCE.wav GATED_TIMELINE CANCELLED_TIMELINE
"""

import json
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

RATE = 16000
CHUNK_FRAMES = 320  # one 20 ms chunk of the tool's output
SPEECH_THRESHOLD = 0.001  # RMS above which a system chunk counts as speech
HOLDOVER_CHUNKS = 25  # silent chunks during which the gate stays closed


def read_wav(path):
    with wave.open(path, "rb") as file:
        rate, channels = file.getframerate(), file.getnchannels()
        samples = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
    return rate, samples.reshape(-1, channels).astype(np.float64) / 32768.0


def gate_closed_chunks(system):
    """The gate's state per chunk, decided from the system side as the tool decides it."""
    chunks = len(system) // CHUNK_FRAMES
    levels = system[: chunks * CHUNK_FRAMES].reshape(chunks, CHUNK_FRAMES)
    loud = np.sqrt(np.mean(levels**2, axis=1)) > SPEECH_THRESHOLD
    closed = np.zeros(chunks, dtype=bool)
    active = silent = 0
    for index, is_loud in enumerate(loud):
        if is_loud:
            active, silent = active + 1, 0
            closed[index] = True
            continue
        silent += 1
        if silent > HOLDOVER_CHUNKS:
            active = 0
        closed[index] = active > 0
    return closed


def rms(samples):
    return float(np.sqrt(np.mean(samples**2))) if len(samples) else 0.0


def spans(mask):
    """(first, end) chunk index pairs of the runs of True in mask."""
    edges = np.diff(np.concatenate(([0], mask.astype(np.int8), [0])))
    return list(zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)))


def place_heard(heard, recorded, earliest):
    """What the microphone heard, placed on the recording's time axis where it matches best: the
    players start some time after `earliest`, the frame count when they were launched."""
    size = len(recorded) + len(heard)
    spectrum = np.fft.rfft(recorded, size) * np.conj(np.fft.rfft(heard, size))
    correlation = np.fft.irfft(spectrum, size)
    start = earliest + int(np.argmax(correlation[earliest : len(recorded)]))
    placed = np.zeros(len(recorded))
    end = min(start + len(heard), len(recorded))
    placed[start:end] = heard[: end - start]
    return placed, start


def read_recording(path, heard, timeline_json, user_at=None):
    """The recording's two channels, and what the microphone heard of the user placed on its time
    axis; shifted so that the user starts at frame `user_at` when it is given, so that two
    recordings of one conversation line up."""
    _, stereo = read_wav(path)
    earliest = json.loads(timeline_json)["micStartFrame"]
    placed, start = place_heard(heard, stereo[:, 1], earliest)
    shift = 0 if user_at is None else user_at - start
    stereo = np.roll(stereo, shift, axis=0)
    stereo[: max(shift, 0)] = 0.0
    return stereo[:, 0], stereo[:, 1], np.roll(placed, shift), start + shift


def main(gated_path, cancelled_path, picture_path, heard_path, gated_timeline, cancelled_timeline):
    heard_rate, heard = read_wav(heard_path)
    heard = heard[:, 0]
    heard_times = np.arange(len(heard)) / heard_rate
    heard = np.interp(np.arange(0, heard_times[-1], 1 / RATE), heard_times, heard)
    system, gated, gated_heard, user_at = read_recording(gated_path, heard, gated_timeline)
    _, cancelled, cancelled_heard, _ = read_recording(
        cancelled_path, heard, cancelled_timeline, user_at)

    closed = gate_closed_chunks(system)
    seconds_per_chunk = CHUNK_FRAMES / RATE
    muted = [(first * seconds_per_chunk, end * seconds_per_chunk) for first, end in spans(closed)]
    # Away from their edges, where the resampler's delay blurs the chunk boundaries, the muted
    # periods must hold silence on the right channel although the microphone heard speech there.
    core = closed & np.roll(closed, 1) & np.roll(closed, -1)
    inside = np.repeat(core, CHUNK_FRAMES)
    frames = len(inside)
    print(f"plot: {len(muted)} muted period(s), {sum(b - a for a, b in muted):.2f} s in all; "
          f"inside them the right channel's RMS is {rms(gated[:frames][inside]):.4f}, "
          f"what the microphone heard {rms(gated_heard[:frames][inside]):.4f}", file=sys.stderr)
    # With echo cancellation, where the far side talks and the user does not, only the echo could
    # be left on the right channel.
    far = np.repeat(gate_closed_chunks(system[: len(cancelled)]), CHUNK_FRAMES)
    quiet = np.abs(cancelled_heard[: len(far)]) < 1e-3
    echo_only = far & quiet & (np.convolve(quiet, np.ones(CHUNK_FRAMES), "same") == CHUNK_FRAMES)
    print(f"plot: with echo cancellation the right channel's RMS where only the far side talks is "
          f"{rms(cancelled[: len(far)][echo_only]):.4f}", file=sys.stderr)

    length = max(len(system), len(cancelled)) / RATE
    figure, (top, middle, bottom) = plt.subplots(3, 1, sharex=True, figsize=(12, 8.2), dpi=100)
    for axis in (top, middle, bottom):
        axis.set_ylim(-0.85, 0.85)
        axis.grid(alpha=0.25)
        axis.set_ylabel("level")
    for axis in (top, middle):
        for first, end in muted:
            axis.axvspan(first, end, color="#d62728", alpha=0.14, linewidth=0)
    top.plot(np.arange(len(system)) / RATE, system, color="#1f77b4", linewidth=0.5)
    top.set_title("Left channel: system audio (the virtual speaker, heard by the microphone "
                  "60 ms later, 10 dB quieter)", loc="left", fontsize=11)
    for axis, right, placed, colour, title in (
        (middle, gated, gated_heard, "#ff7f0e", "Right channel: microphone after the speech gate"),
        (bottom, cancelled, cancelled_heard, "#2ca02c",
         "Right channel with --echo-cancel: the same conversation recorded again"),
    ):
        axis.plot(np.arange(len(placed)) / RATE, placed, color="#b0b0b0", linewidth=0.5,
                  label="what the microphone heard of the user")
        axis.plot(np.arange(len(right)) / RATE, right, color=colour, linewidth=0.5,
                  label="right channel as recorded")
        axis.set_title(title, loc="left", fontsize=11)
    bottom.set_xlabel("time in the recording (s)")
    bottom.set_xlim(0, length)
    handles = [
        matplotlib.lines.Line2D([], [], color=line.get_color(), linewidth=3, label=line.get_label())
        for line in (*middle.get_lines(), bottom.get_lines()[1])
    ]
    handles[1].set_label("right channel, gated")
    handles[2].set_label("right channel, echo cancelled")
    shade = matplotlib.patches.Patch(
        color="#d62728", alpha=0.3, label="speech gate closed: microphone muted")
    figure.legend(handles=[*handles, shade], loc="lower center", ncol=4, fontsize=9, frameon=False)
    figure.suptitle("vellumor-audio-capture: one conversation through a room, gated and "
                    "echo-cancelled", fontsize=12)
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    figure.savefig(picture_path, metadata={"Software": None})


if __name__ == "__main__":
    main(*sys.argv[1:7])

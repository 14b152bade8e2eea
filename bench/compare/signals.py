"""Test signals and the measurements made on captured or converted audio."""

import numpy as np

CLICK_SECONDS = 0.002
CLICK_FREQUENCY = 3000.0
TONE_FREQUENCY = 1000.0
MULTITONE_FREQUENCIES = (250.0, 730.0, 1330.0, 2150.0, 3370.0, 4910.0, 6170.0)
MULTITONE_AMPLITUDE = 0.1


def click(rate):
    """A short raised-cosine burst: sharp onset, little energy above the passband."""
    n = np.arange(int(CLICK_SECONDS * rate))
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / len(n))
    return (0.8 * window * np.sin(2 * np.pi * CLICK_FREQUENCY * n / rate)).astype(np.float32)


def tone(frequency, amplitude, start_index, count, rate):
    n = np.arange(start_index, start_index + count)
    return (amplitude * np.sin(2 * np.pi * frequency * n / rate)).astype(np.float32)


def multitone(start_index, count, rate):
    return sum(tone(f, MULTITONE_AMPLITUDE, start_index, count, rate) for f in MULTITONE_FREQUENCIES)


def fit_tones(signal, frequencies, rate):
    """Least-squares fit of sines at the given frequencies (any phase) plus DC.
    Returns the amplitude of each tone and the residual."""
    n = np.arange(len(signal))
    columns = [np.ones(len(signal))]
    for f in frequencies:
        columns += [np.sin(2 * np.pi * f * n / rate), np.cos(2 * np.pi * f * n / rate)]
    basis = np.stack(columns, axis=1)
    coefficients, *_ = np.linalg.lstsq(basis, signal.astype(np.float64), rcond=None)
    residual = signal - basis @ coefficients
    amplitudes = [np.hypot(coefficients[1 + 2 * i], coefficients[2 + 2 * i])
                  for i in range(len(frequencies))]
    return amplitudes, residual


def tone_and_residual_power(signal, frequencies, rate):
    amplitudes, residual = fit_tones(signal, frequencies, rate)
    return sum(a * a / 2 for a in amplitudes), max(np.mean(residual ** 2), 1e-30)


def clock_ratio(signal, frequency, rate):
    """How far a known tone came out shifted (captured / played frequency): a capture chain whose
    clock differs from the player's shifts every tone by the same ratio, which is not noise."""
    window = np.hanning(len(signal))
    magnitude = np.abs(np.fft.rfft(signal * window, 4 * len(signal)))
    frequencies = np.fft.rfftfreq(4 * len(signal), 1 / rate)
    near = np.nonzero(np.abs(frequencies - frequency) < frequency * 0.01)[0]
    peak = near[np.argmax(magnitude[near])]
    left, centre, right = np.log(magnitude[peak - 1: peak + 2] + 1e-30)
    offset = 0.5 * (left - right) / (left - 2 * centre + right)  # parabolic interpolation
    return (frequencies[peak] + offset * (frequencies[1] - frequencies[0])) / frequency


def sixteen_bit_floor_db(frequencies, amplitude):
    """SNR of the ideal 16-bit quantisation of the multitone (uniform noise, 1/32768 steps)."""
    tone_power = len(frequencies) * amplitude * amplitude / 2
    quantisation_power = (1 / 32768) ** 2 / 12
    return 10 * np.log10(tone_power / quantisation_power)


def phase_glitches(signal, frequency, rate, block=160, threshold_degrees=5.0):
    """Counts jumps in a continuous tone's phase between consecutive blocks: a dropped or
    repeated sample moves the phase by 360 * frequency / rate degrees."""
    blocks = len(signal) // block
    n = np.arange(blocks * block)
    demodulated = signal[: blocks * block] * np.exp(-2j * np.pi * frequency * n / rate)
    phases = np.unwrap(np.angle(demodulated.reshape(blocks, block).sum(axis=1)))
    steps = np.degrees(np.diff(phases))
    steps -= np.median(steps)  # a steady drift is a rate offset, not a glitch
    return int(np.sum(np.abs(steps) > threshold_degrees))

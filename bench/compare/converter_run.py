"""The 48000 -> 16000 Hz conversion of the tool's decimator against sox and ffmpeg, on the same
float signals: passband ripple, alias rejection and THD+N."""

import subprocess

import numpy as np

import signals

INPUT_RATE, OUTPUT_RATE = 48000, 16000
TONE_SECONDS = 1.0
AMPLITUDE = 0.5
PASSBAND = np.geomspace(20.0, 7000.0, 30)
ALIAS_BAND = np.arange(8500.0, 23501.0, 500.0)
THD_FREQUENCY, THD_AMPLITUDE = 1000.0, 10 ** (-6 / 20)


def resamplers(resample_tool):
    raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1"]
    return {
        "vellumor (3:1 decimator)": [resample_tool, str(INPUT_RATE), str(OUTPUT_RATE)],
        "sox rate -v": ["sox", *raw, "-r", str(INPUT_RATE), "-", *raw, "-r", str(OUTPUT_RATE), "-",
                        "rate", "-v"],
        "ffmpeg (swr default)": ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "f32le",
                                 "-ar", str(INPUT_RATE), "-ac", "1", "-i", "pipe:0", "-f", "f32le",
                                 "-ar", str(OUTPUT_RATE), "-ac", "1", "pipe:1"],
    }


def convert(command, samples):
    output = subprocess.run(command, input=samples.astype("<f4").tobytes(), capture_output=True,
                            check=True).stdout
    return np.frombuffer(output, dtype="<f4").astype(np.float64)


def middle(samples):
    """The central half, clear of each resampler's start-up and flush."""
    quarter = len(samples) // 4
    return samples[quarter:-quarter]


def measure(command):
    count = int(TONE_SECONDS * INPUT_RATE)
    gains = []
    for f in PASSBAND:
        out = middle(convert(command, signals.tone(f, AMPLITUDE, 0, count, INPUT_RATE)))
        (amplitude,), _ = signals.fit_tones(out, [f], OUTPUT_RATE)
        gains.append(20 * np.log10(amplitude / AMPLITUDE))
    rejections, spectra = [], {}
    for f in ALIAS_BAND:
        out = middle(convert(command, signals.tone(f, AMPLITUDE, 0, count, INPUT_RATE)))
        power = max(np.mean(out ** 2), 1e-30)
        rejections.append(10 * np.log10((AMPLITUDE ** 2 / 2) / power))
        spectra[float(f)] = out
    out = middle(convert(command, signals.tone(THD_FREQUENCY, THD_AMPLITUDE, 0, count, INPUT_RATE)))
    (amplitude,), residual = signals.fit_tones(out, [THD_FREQUENCY], OUTPUT_RATE)
    thd_n = 10 * np.log10(max(np.mean(residual ** 2), 1e-30) / (amplitude ** 2 / 2))
    return {
        "ripple_db": float(max(gains) - min(gains)),
        "worst_alias_rejection_db": float(min(rejections)),
        "alias_rejection_by_frequency": dict(zip(ALIAS_BAND.tolist(), rejections)),
        "thd_n_db": float(thd_n),
        "alias_spectrum_input_hz": 9000.0,
        "alias_spectrum_output": spectra[9000.0],
    }

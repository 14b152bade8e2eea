#!/usr/bin/python3
"""Runs the capture job with this tool and with the alternatives a host developer would reach for,
on one private PulseAudio server, and writes a Markdown table and plots to a results folder."""

import argparse
import datetime
import json
import os
import platform
import subprocess
import sys

sys.dont_write_bytecode = True  # leaves no cache folder in the checkout

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import converter_run  # noqa: E402
import live_run  # noqa: E402
import signals  # noqa: E402
from pulse_server import PulseServer  # noqa: E402


def version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True).stdout or ""
        return out.strip().splitlines()[0] if out.strip() else "unknown"
    except OSError:
        return "not installed"


def machine():
    with open("/proc/cpuinfo") as f:
        model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "")
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "kernel": platform.release(),
        "cpu": f"{model} ({os.cpu_count()} cores)",
        "ffmpeg": version(["ffmpeg", "-version"]),
        "gstreamer": version(["gst-launch-1.0", "--version"]),
        "sox": version(["sox", "--version"]),
        "pulseaudio": version(["pulseaudio", "--version"]),
        "tool revision": version(["git", "rev-parse", "--short", "HEAD"]),
    }


def number(value, decimals, sign=""):
    return "n/a" if value is None else f"{value:{sign}.{decimals}f}"


def percentile(values, q):
    return float(np.percentile(values, q)) if values else float("nan")


def write_plots(folder, live, conversion):
    names = [r["name"] for r in live]
    fig, ax = plt.subplots(figsize=(8, 4))
    ax.boxplot([r["latencies_ms"] or [np.nan] for r in live], labels=names)
    ax.set_ylabel("click latency (ms)")
    ax.set_title("Click latency after the monitor had it (20 clicks)")
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "latency.png"))

    fig, (cpu, memory) = plt.subplots(1, 2, figsize=(10, 4))
    cpu.bar(names, [r["cpu_seconds_per_minute"] for r in live])
    cpu.set_ylabel("CPU seconds per minute of audio")
    memory.bar(names, [r["peak_mib"] for r in live])
    memory.set_ylabel("peak resident memory (MiB)")
    for axis in (cpu, memory):
        axis.tick_params(axis="x", rotation=20)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "cpu_memory.png"))

    fig, (spectrum, rejection) = plt.subplots(1, 2, figsize=(12, 4))
    for name, result in conversion.items():
        out = result["alias_spectrum_output"]
        window = np.hanning(len(out))
        power = np.abs(np.fft.rfft(out * window)) ** 2 / (np.sum(window) ** 2 / 4)
        frequencies = np.fft.rfftfreq(len(out), 1 / converter_run.OUTPUT_RATE)
        reference = converter_run.AMPLITUDE ** 2
        spectrum.plot(frequencies, 10 * np.log10(np.maximum(power, 1e-30) / reference), label=name)
        by_frequency = result["alias_rejection_by_frequency"]
        rejection.plot(list(by_frequency), list(by_frequency.values()), marker="o", label=name)
    spectrum.set_title("Output spectrum for a 9 kHz input tone (would alias to 7 kHz)")
    spectrum.set_xlabel("Hz")
    spectrum.set_ylabel("dB relative to the input tone")
    spectrum.set_ylim(-200, 10)
    rejection.set_title("Alias rejection by input frequency")
    rejection.set_xlabel("input tone (Hz)")
    rejection.set_ylabel("dB")
    for axis in (spectrum, rejection):
        axis.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "alias.png"))


def cpu_rounds_lines(rounds):
    """CPU and wake-ups of each contender in every round, with medians, and each contender's CPU as a
    share of ffmpeg's in the same round: one run says little where every contender's figure moves
    by a third from run to run."""
    names = [r["name"] for r in rounds[0]]
    cpu = {name: [next(r["cpu_seconds_per_minute"] for r in live if r["name"] == name)
                  for live in rounds] for name in names}
    wakeups = {name: [next(r["wakeups_per_second"] for r in live if r["name"] == name)
                      for live in rounds] for name in names}
    header = " | ".join(f"round {k + 1}" for k in range(len(rounds)))
    lines = ["", f"## CPU over {len(rounds)} rounds (contenders in turn, one minute each)", "",
             "CPU s / min, wake-ups / s in brackets; share of ffmpeg's CPU in the same round.", "",
             f"| tool | {header} | median | share of ffmpeg's: per round | median share |",
             "|---|" + "---|" * len(rounds) + "---|---|---|"]
    for name in names:
        cells = " | ".join(f"{number(c, 2)} ({w:.0f})" for c, w in zip(cpu[name], wakeups[name]))
        shares = ([c / f if c and f else None for c, f in zip(cpu[name], cpu["ffmpeg"])]
                  if "ffmpeg" in cpu else [])
        known = [share for share in shares if share is not None]
        lines.append(f"| {name} | {cells} | {number(float(np.median(cpu[name])), 2)} | "
                     f"{', '.join(number(share, 2) for share in shares) or 'n/a'} | "
                     f"{number(float(np.median(known)) if known else None, 2)} |")
    return lines


def write_table(folder, info, live, conversion, rounds):
    floor = signals.sixteen_bit_floor_db(signals.MULTITONE_FREQUENCIES, signals.MULTITONE_AMPLITUDE)
    lines = ["# Capture comparison", ""]
    lines += [f"- {key}: {value}" for key, value in info.items()]
    lines += ["", "## Live capture (one minute each, private PulseAudio server)", "",
              "| tool | CPU s / min | wake-ups / s | peak RSS / PSS / private (MiB) | first byte (ms) "
              "| latency median / p95 (ms) | rate error (%) | phase glitches "
              "| SNR median / worst 1 s (dB) |",
              "|---|---|---|---|---|---|---|---|---|"]
    for r in live:
        lines.append(
            f"| {r['name']} | {number(r['cpu_seconds_per_minute'], 2)} | "
            f"{r['wakeups_per_second']:.0f} | {r['peak_mib']:.1f} / {r['peak_pss_mib']:.1f} / "
            f"{r['peak_private_mib']:.1f} | "
            f"{number(r['first_byte_ms'], 0)} | {percentile(r['latencies_ms'], 50):.0f} / "
            f"{percentile(r['latencies_ms'], 95):.0f} ({len(r['latencies_ms'])} clicks) | "
            f"{number(r['rate_error_percent'], 3, '+')} | {r['phase_glitches']} | "
            f"{number(r['snr_db'], 1)} / {number(r['worst_snr_db'], 1)} |")
    lines += ["", f"Reference capture of the speaker's monitor (48 kHz float, "
              f"{live_run.REFERENCE_FRAGMENT_MS} ms fragments) during each run; its reads' lateness "
              "after the line that times the clicks says how closely it follows that line:", "",
              "| during | rate error (%) | phase glitches | SNR median / worst 1 s (dB) "
              "| read lateness median / p95 (ms) |",
              "|---|---|---|---|---|"]
    for r in live:
        ref = r["reference"]
        lines.append(f"| {r['name']} | {number(ref['rate_error_percent'], 3, '+')} | "
                     f"{ref['phase_glitches']} | {number(ref['snr_db'], 1)} / "
                     f"{number(ref['worst_snr_db'], 1)} | {number(ref['read_lateness_ms'][0], 1)} / "
                     f"{number(ref['read_lateness_ms'][1], 1)} |")
    lines += ["", "Wake-ups per second by thread, the busiest five:", ""]
    for r in live:
        busiest = sorted(r["wakeups_by_thread"].items(), key=lambda item: -item[1])[:5]
        lines.append(f"- {r['name']}: " + ", ".join(f"{thread} {rate:.0f}" for thread, rate in busiest))
    if len(rounds) > 1:
        lines += cpu_rounds_lines(rounds)
    lines += ["", f"16-bit floor for the multitone signal: {floor:.1f} dB SNR.", "",
              "## 48000 -> 16000 Hz conversion", "",
              "| resampler | passband ripple 20 Hz-7 kHz (dB) | worst alias rejection 8.5-23.5 kHz (dB) "
              "| THD+N 1 kHz -6 dBFS (dB) |", "|---|---|---|---|"]
    for name, c in conversion.items():
        lines.append(f"| {name} | {c['ripple_db']:.4f} | {c['worst_alias_rejection_db']:.1f} | "
                     f"{c['thd_n_db']:.1f} |")
    lines += ["", "## Where each contender's memory goes (KiB, largest proportional share first)", ""]
    for r in live:
        lines += [f"### {r['name']}", "", "| mapping | RSS | PSS | private |", "|---|---|---|---|"]
        lines += [f"| {name} | {rss} | {pss} | {private} |" for name, rss, pss, private in r["mappings_kib"][:12]]
        lines.append("")
    lines += ["Plots: latency.png, cpu_memory.png, alias.png.", ""]
    with open(os.path.join(folder, "results.md"), "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="the built vellumor-audio-capture")
    parser.add_argument("--resampler", required=True, help="the built resample_stdin")
    parser.add_argument("--results", required=True, help="folder for the results")
    parser.add_argument("--only", nargs="*", help="contenders to run (default: all)")
    parser.add_argument("--rounds", type=int, default=1,
                        help="record with every contender this many times in turn; the first "
                             "table shows round 1, a second one CPU in every round")
    parser.add_argument("--keep-audio", action="store_true",
                        help="also write each capture and its reference capture as raw files")
    args = parser.parse_args()
    os.makedirs(args.results, exist_ok=True)

    conversion = {name: converter_run.measure(command)
                  for name, command in converter_run.resamplers(args.resampler).items()}
    rounds = []
    with PulseServer() as server:
        script = live_run.write_script(server.folder)
        for round_index in range(max(args.rounds, 1)):
            live = []
            for name, command in live_run.commands(args.tool).items():
                if args.only and name not in args.only:
                    continue
                print(f"recording with {name} (round {round_index + 1}) ...", flush=True)
                observation = live_run.run(name, command, server.env, script)
                if args.keep_audio and round_index == 0:
                    for stream, suffix in ((observation["contender"], "s16"),
                                           (observation["reference"], "f32")):
                        with open(os.path.join(args.results, f"{name}.{suffix}"), "wb") as f:
                            f.write(stream.data())
                live.append(live_run.analyse(observation))
            rounds.append(live)
    live = rounds[0]

    info = machine()
    write_plots(args.results, live, conversion)
    write_table(args.results, info, live, conversion, rounds)
    summary = {"machine": info, "live": live, "rounds": rounds[1:],
               "conversion": {n: {k: v for k, v in c.items() if k != "alias_spectrum_output"}
                              for n, c in conversion.items()}}
    with open(os.path.join(args.results, "results.json"), "w") as f:
        json.dump(summary, f, indent=2)


if __name__ == "__main__":
    main()

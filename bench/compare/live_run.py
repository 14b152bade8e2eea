"""One live capture run: the contender and a reference capture of the speaker's monitor record while
a scripted signal plays into the virtual speaker; then each delivered stream is measured. Segments
are found in the captured audio by their content, never by mapping wall time onto the stream."""

import bisect
import os
import signal
import subprocess
import threading
import time

import numpy as np

import landmarks
import memory_usage
from process_tree import context_switches, process_tree, rates_per_second
import signals
from pulse_server import MICROPHONE, SAMPLE_RATE, SPEAKER

OUTPUT_RATE = 16000
FRAME_BYTES = 4  # s16le stereo out of the contenders, float32 mono out of the reference
FIRST_BYTE_TIMEOUT_SECONDS = 15.0
TAIL_SECONDS = 1.0
SAMPLE_PERIOD_SECONDS = 0.2

# The reference: the monitor recorded with fragments larger than any contender asks for, so the
# source keeps the pace the contender sets (a monitor runs at the smallest latency any reader asks
# for, and PulseAudio hands every reader whatever the source posted). When a sample became available
# is read off the reference's stream position, not off the read that carried it.
REFERENCE_FRAGMENT_MS = 100
REFERENCE = ["parec", "-d", f"{SPEAKER}.monitor", "--format=float32le", f"--rate={SAMPLE_RATE}",
             "--channels=1", "--raw", f"--latency-msec={REFERENCE_FRAGMENT_MS}"]
# Reads in the first second (start-up) are left out of fits; the earliest read of each window
# stands for when the source posted.
SETTLING_SECONDS = 1.0
ENVELOPE_WINDOW_SECONDS = 1.0


def commands(tool_path):
    """The same job for each contender: 16 kHz s16le stereo on stdout, system audio left,
    microphone right, each asked for 20 ms capture fragments where it has the setting."""
    monitor = f"{SPEAKER}.monitor"
    raw48 = "-t raw -r 48000 -e floating-point -b 32 -c 1"
    pulse_input = ["-f", "pulse", "-fragment_size", "3840", "-i"]  # 20 ms of 48 kHz s16 stereo
    return {
        "vellumor-audio-capture": [tool_path],
        "ffmpeg": [
            "ffmpeg", "-hide_banner", "-loglevel", "error",
            *pulse_input, monitor, *pulse_input, MICROPHONE, "-filter_complex",
            "[0:a]pan=mono|c0=0.5*c0+0.5*c1[l];[1:a]pan=mono|c0=c0[r];"
            "[l][r]join=inputs=2:channel_layout=stereo,aresample=16000[a]",
            "-map", "[a]", "-f", "s16le", "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "2",
            "-flush_packets", "1", "-"],
        "gstreamer": [
            "gst-launch-1.0", "-q",
            "interleave", "name=mix", "!", "audioconvert", "!", "audioresample", "!",
            "audio/x-raw,format=S16LE,rate=16000,channels=2", "!", "fdsink", "fd=1", "sync=false",
            "pulsesrc", f"device={monitor}", "!", "audioconvert", "!", "audioresample", "!",
            "audio/x-raw,format=F32LE,rate=48000,channels=1", "!", "queue", "!", "mix.sink_0",
            "pulsesrc", f"device={MICROPHONE}", "!", "audioconvert", "!", "audioresample", "!",
            "audio/x-raw,format=F32LE,rate=48000,channels=1", "!", "queue", "!", "mix.sink_1"],
        "parec+sox": [
            "bash", "-c",
            f"exec sox -q --buffer 1024 -M "
            f"{raw48} <(parec -d {monitor} --format=float32le --rate=48000 --channels=1 --raw "
            f"--latency-msec=20) "
            f"{raw48} <(parec -d {MICROPHONE} --format=float32le --rate=48000 --channels=1 --raw "
            f"--latency-msec=20) "
            f"-t raw -e signed-integer -b 16 -r 16000 -c 2 - rate -v"],
    }


class Stream:
    """A process whose standard output is read as it comes, noting when each byte arrived."""

    def __init__(self, command, env):
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.times, self.totals, self.chunks = [], [], []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        total = 0
        while data := os.read(self.process.stdout.fileno(), 65536):
            total += len(data)
            self.chunks.append(data)
            self.times.append(time.monotonic())
            self.totals.append(total)

    def stop(self):
        os.killpg(self.process.pid, signal.SIGINT)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.reader.join(timeout=5)

    def arrival(self, frame):
        """When the host had read the byte that completes `frame`."""
        index = bisect.bisect_left(self.totals, (frame + 1) * FRAME_BYTES)
        return self.times[index] if index < len(self.times) else None

    def data(self):
        return b"".join(self.chunks)


def usage(root):
    """CPU seconds (user + system), resident, proportional and private KiB of a process tree,
    summed over its pids (resident as its peak, the others as they stand)."""
    ticks = os.sysconf("SC_CLK_TCK")
    cpu, peak_kib, pss_kib, private_kib = 0.0, 0, 0, 0
    for pid in process_tree(root):
        memory = memory_usage.rollup(pid)
        pss_kib += memory["pss"]
        private_kib += memory["private"]
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu += (int(fields[11]) + int(fields[12])) / ticks
            with open(f"/proc/{pid}/status") as f:
                peak_kib += next((int(line.split()[1]) for line in f if line.startswith("VmHWM:")), 0)
        except OSError:
            pass
    return cpu, peak_kib, pss_kib, private_kib


def run(name, command, env, script_path):
    """Runs one contender while the script plays, once it has delivered its first byte."""
    reference = Stream(REFERENCE, env)
    time.sleep(0.5)
    contender = Stream(command, env)
    cpu, peak_kib, peak_pss_kib, peak_private_kib = 0.0, 0, 0, 0

    def sample():
        nonlocal cpu, peak_kib, peak_pss_kib, peak_private_kib
        time.sleep(SAMPLE_PERIOD_SECONDS)
        now_cpu, now_kib, pss_kib, private_kib = usage(contender.process.pid)
        cpu, peak_kib = max(cpu, now_cpu), max(peak_kib, now_kib)
        peak_pss_kib, peak_private_kib = max(peak_pss_kib, pss_kib), max(peak_private_kib, private_kib)

    while not contender.totals and time.monotonic() - contender.started_at < FIRST_BYTE_TIMEOUT_SECONDS:
        sample()
    switches_start = (time.monotonic(), context_switches(contender.process.pid))
    with open(script_path, "rb") as script:
        player = subprocess.Popen(
            ["pacat", "--playback", "-d", SPEAKER, "--format=float32le", f"--rate={SAMPLE_RATE}",
             "--channels=1", "--raw", "--latency-msec=50"], stdin=script, env=env)
    while player.poll() is None:
        sample()
    tail_end = time.monotonic() + TAIL_SECONDS
    while time.monotonic() < tail_end:
        sample()
    wakeups = rates_per_second(switches_start,
                               (time.monotonic(), context_switches(contender.process.pid)))
    mappings = memory_usage.by_mapping(contender.process.pid)
    contender.stop()
    reference.stop()
    return {"name": name, "contender": contender, "reference": reference, "cpu_seconds": cpu,
            "peak_kib": peak_kib, "peak_pss_kib": peak_pss_kib, "peak_private_kib": peak_private_kib,
            "mappings_kib": mappings, "wakeups_by_thread": wakeups}


def write_script(folder):
    path = os.path.join(folder, "script.f32")
    landmarks.script(SAMPLE_RATE).astype("<f4").tofile(path)
    return path


def rate_error_percent(stream, rate, frame_bytes):
    """Slope of frames delivered against wall time, fitted over every read after the first second,
    so that neither a start-up burst nor the final read decides it."""
    if len(stream.times) < 10:
        return None
    times, totals = np.array(stream.times), np.array(stream.totals, dtype=np.float64)
    steady = times >= times[0] + SETTLING_SECONDS
    slope = np.polyfit(times[steady] - times[0], totals[steady] / frame_bytes, 1)[0]
    return (slope / rate - 1) * 100


def availability(stream, rate, frame_bytes):
    """When each frame of a stream became available, as a line through its earliest reads: the read
    that came soonest for its position in each window (the host's own delays only ever make a read
    later). Returns the frame -> time function and how late the reads were after the line, median
    and 95th percentile in ms, which says how closely the stream follows it; None for a stream too
    short to fit."""
    if not stream.times:
        return None
    times = np.array(stream.times)
    frames = np.array(stream.totals, dtype=np.float64) / frame_bytes
    steady = times >= times[0] + SETTLING_SECONDS
    times, frames = times[steady], frames[steady]
    if len(times) == 0 or times[-1] - times[0] < 2 * ENVELOPE_WINDOW_SECONDS:
        return None
    lateness = times - frames / rate
    windows = ((times - times[0]) // ENVELOPE_WINDOW_SECONDS).astype(int)
    earliest = [np.flatnonzero(windows == w)[np.argmin(lateness[windows == w])]
                for w in np.unique(windows)]
    slope, intercept = np.polyfit(frames[earliest], times[earliest], 1)
    late_ms = (times - (intercept + slope * frames)) * 1000
    return (lambda frame: intercept + slope * (frame + 1),
            float(np.median(late_ms)), float(np.percentile(late_ms, 95)))


def measure_audio(samples, rate):
    """Glitches of the steady tone and SNR of the multitone, each in its segment found by content."""
    found = landmarks.locate(samples, rate)
    if found.tone_start is None:
        return found, {"phase_glitches": None, "snr_db": None, "worst_snr_db": None}
    tone = samples[found.segment(landmarks.TONE, rate)]
    multitone = samples[found.segment(landmarks.MULTITONE, rate)]
    ratio = signals.clock_ratio(multitone, max(signals.MULTITONE_FREQUENCIES), rate)
    frequencies = [f * ratio for f in signals.MULTITONE_FREQUENCIES]
    powers = [signals.tone_and_residual_power(multitone[i:i + rate], frequencies, rate)
              for i in range(0, len(multitone) - rate + 1, rate)]
    window_snrs = [10 * np.log10(tone / residual) for tone, residual in powers]
    return found, {
        "phase_glitches": signals.phase_glitches(tone, signals.TONE_FREQUENCY * ratio, rate,
                                                 block=rate // 100),
        "snr_db": float(np.median(window_snrs)),
        "worst_snr_db": float(min(window_snrs)),
        "clock_ratio": float(ratio),
    }


def resources(observation):
    """What a run cost the contender: CPU per minute of audio delivered, memory, wake-ups."""
    contender = observation["contender"]
    frames = sum(len(chunk) for chunk in contender.chunks) // FRAME_BYTES
    audio_minutes = frames / OUTPUT_RATE / 60
    return {
        "cpu_seconds_per_minute": observation["cpu_seconds"] / audio_minutes if frames else None,
        "peak_mib": observation["peak_kib"] / 1024,
        "peak_pss_mib": observation["peak_pss_kib"] / 1024,
        "peak_private_mib": observation["peak_private_kib"] / 1024,
        "mappings_kib": observation["mappings_kib"],
        "wakeups_by_thread": observation["wakeups_by_thread"],
        "wakeups_per_second": sum(observation["wakeups_by_thread"].values()),
    }


def analyse(observation):
    """What a run cost the contender and what it delivered."""
    contender, reference = observation["contender"], observation["reference"]
    result = {"name": observation["name"], **resources(observation)}
    stereo = np.frombuffer(contender.data(), dtype="<i2")
    left = stereo[: len(stereo) // 2 * 2].reshape(-1, 2)[:, 0].astype(np.float64) / 32768.0
    played = np.frombuffer(reference.data(), dtype="<f4").astype(np.float64)
    result["first_byte_ms"] = ((contender.times[0] - contender.started_at) * 1000
                               if contender.times else None)
    result["rate_error_percent"] = rate_error_percent(contender, OUTPUT_RATE, FRAME_BYTES)

    found, measured = measure_audio(left, OUTPUT_RATE)
    result.update(measured)
    reference_found, reference_measured = measure_audio(played, SAMPLE_RATE)
    available, late_median_ms, late_p95_ms = (availability(reference, SAMPLE_RATE, 4)
                                              or (lambda frame: None, None, None))
    result["reference"] = dict(reference_measured,
                               rate_error_percent=rate_error_percent(reference, SAMPLE_RATE, 4),
                               read_lateness_ms=(late_median_ms, late_p95_ms))

    # Latency: a click's arrival in the contender's output against when the monitor had it.
    latencies = []
    for index, frame in found.clicks.items():
        if index in reference_found.clicks:
            arrived = contender.arrival(frame)
            rendered = available(reference_found.clicks[index])
            if arrived is not None and rendered is not None:
                latencies.append((arrived - rendered) * 1000)
    result["latencies_ms"] = latencies
    return result

"""One live capture run: play a scripted signal into the virtual speaker, run a capture command for
its whole length, and measure what came out of it."""

import os
import signal
import subprocess
import threading
import time

import numpy as np

import signals
from pulse_server import MICROPHONE, SAMPLE_RATE, SPEAKER

OUTPUT_RATE = 16000
FRAME_BYTES = 4
BLOCK_SECONDS = 0.01

# The script of one run, in seconds from the start of capture.
CLICKS_START, CLICK_COUNT, CLICK_PERIOD = 2.0, 20, 1.0
TONE_START, TONE_END = 23.0, 40.0
MULTITONE_START, MULTITONE_END = 41.0, 58.0
RUN_SECONDS = 60.0
SETTLE_SECONDS = 1.0  # margin kept clear of each segment's edges when analysing


def commands(tool_path):
    """The same job for each contender: 16 kHz s16le stereo on stdout, system audio left,
    microphone right."""
    monitor = f"{SPEAKER}.monitor"
    raw48 = "-t raw -r 48000 -e floating-point -b 32 -c 1"
    return {
        "vellumor-audio-capture": [tool_path],
        "ffmpeg": [
            "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", monitor,
            "-f", "pulse", "-i", MICROPHONE, "-filter_complex",
            "[0:a]pan=mono|c0=c0[l];[1:a]pan=mono|c0=c0[r];"
            "[l][r]join=inputs=2:channel_layout=stereo,aresample=16000[a]",
            "-map", "[a]", "-f", "s16le", "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "2", "-"],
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


class Player(threading.Thread):
    """Writes the script to the virtual speaker in real time, 10 ms at a time, and notes when
    each click went out."""

    def __init__(self, env, start_time):
        super().__init__(daemon=True)
        self.start_time = start_time
        self.click_times = []
        self.stopped = threading.Event()
        self.process = subprocess.Popen(
            ["pacat", "--playback", "-d", SPEAKER, "--format=float32le", "--rate=48000",
             "--channels=1", "--raw", "--latency-msec=10"],
            stdin=subprocess.PIPE, env=env)

    CLICK_BLOCKS = {round((CLICKS_START + k * CLICK_PERIOD) / BLOCK_SECONDS) for k in range(CLICK_COUNT)}

    def block(self, index):
        size = int(BLOCK_SECONDS * SAMPLE_RATE)
        first = index * size
        t = index * BLOCK_SECONDS
        samples = np.zeros(size, dtype=np.float32)
        if TONE_START <= t < TONE_END:
            samples = signals.tone(signals.TONE_FREQUENCY, 0.5, first, size, SAMPLE_RATE)
        elif MULTITONE_START <= t < MULTITONE_END:
            samples = signals.multitone(first, size, SAMPLE_RATE)
        if index in self.CLICK_BLOCKS:
            burst = signals.click(SAMPLE_RATE)
            samples[: len(burst)] += burst
        return samples

    def run(self):
        index = 0
        while not self.stopped.is_set() and index * BLOCK_SECONDS < RUN_SECONDS + 1:
            due = self.start_time + index * BLOCK_SECONDS
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            data = self.block(index).tobytes()
            written_at = time.monotonic()
            self.process.stdin.write(data)
            self.process.stdin.flush()
            if index in self.CLICK_BLOCKS:
                self.click_times.append(written_at)
            index += 1
        self.process.stdin.close()
        self.process.wait()


def process_tree(root):
    """Pids of `root` and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending += children.get(pid, [])
    return tree


def cpu_seconds(pids):
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / ticks  # utime + stime
        except OSError:
            pass
    return total


def resident_kib(pids, field):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def run(name, command, env):
    """Runs one contender for the script's length and returns its raw observations."""
    reads = []  # (monotonic time, total bytes so far)
    chunks = []
    start = time.monotonic()
    tool = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    player = Player(env, start)
    player.start()

    def reader():
        total = 0
        while True:
            data = os.read(tool.stdout.fileno(), 65536)
            if not data:
                return
            total += len(data)
            reads.append((time.monotonic(), total))
            chunks.append(data)

    reading = threading.Thread(target=reader, daemon=True)
    reading.start()
    peak_kib, cpu = 0, 0.0
    while time.monotonic() - start < RUN_SECONDS:
        time.sleep(0.2)
        tree = process_tree(tool.pid)
        peak_kib = max(peak_kib, resident_kib(tree, "VmRSS"))
        cpu = cpu_seconds(tree)
    tree = process_tree(tool.pid)
    peak_kib = max(peak_kib, resident_kib(tree, "VmHWM"))
    os.killpg(tool.pid, signal.SIGINT)
    try:
        tool.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(tool.pid, signal.SIGKILL)
        tool.wait()
    player.stopped.set()
    player.join()
    reading.join(timeout=5)
    audio = np.frombuffer(b"".join(chunks), dtype="<i2")
    audio = audio[: len(audio) // 2 * 2].reshape(-1, 2).astype(np.float64) / 32768.0
    return {"name": name, "start": start, "reads": reads, "left": audio[:, 0],
            "click_times": player.click_times,
            "cpu_seconds": cpu, "peak_kib": peak_kib, "run_seconds": RUN_SECONDS}


def arrival_time(reads, frame):
    """When the host had read the byte that completes `frame`."""
    needed = (frame + 1) * FRAME_BYTES
    times = [t for t, total in reads if total >= needed]
    return times[0] if times else None


def frame_at(observation, wall_time):
    """The output frame that was being read at `wall_time`: maps the script's time onto the
    stream through the host's reads."""
    reads = observation["reads"]
    for t, total in reads:
        if t >= wall_time:
            return total // FRAME_BYTES
    return reads[-1][1] // FRAME_BYTES


def analyse(observation):
    reads, left, start = observation["reads"], observation["left"], observation["start"]
    result = {"name": observation["name"]}
    result["cpu_seconds_per_minute"] = observation["cpu_seconds"] * 60 / observation["run_seconds"]
    result["peak_mib"] = observation["peak_kib"] / 1024
    result["first_byte_ms"] = (reads[0][0] - start) * 1000 if reads else None

    # Latency: each click's onset in the output, against the moment it went to the speaker.
    latencies = []
    threshold = 0.1
    for written_at in observation["click_times"]:
        first = frame_at(observation, written_at - 0.5)
        last = frame_at(observation, written_at + 1.5)
        onsets = np.nonzero(np.abs(left[first:last]) > threshold)[0]
        if len(onsets):
            arrived = arrival_time(reads, first + onsets[0])
            if arrived is not None:
                latencies.append((arrived - written_at) * 1000)
    result["latencies_ms"] = latencies

    # Rate: frames delivered over the wall time between the first and the last read.
    if len(reads) > 2:
        frames = (reads[-1][1] - reads[0][1]) / FRAME_BYTES
        result["rate_error_percent"] = (frames / (reads[-1][0] - reads[0][0]) / OUTPUT_RATE - 1) * 100

    tone = left[frame_at(observation, start + TONE_START + SETTLE_SECONDS):
                frame_at(observation, start + TONE_END - SETTLE_SECONDS)]
    result["phase_glitches"] = signals.phase_glitches(tone, signals.TONE_FREQUENCY, OUTPUT_RATE)

    multitone = left[frame_at(observation, start + MULTITONE_START + SETTLE_SECONDS):
                     frame_at(observation, start + MULTITONE_END - SETTLE_SECONDS)]
    windows = [multitone[i:i + OUTPUT_RATE] for i in range(0, len(multitone) - OUTPUT_RATE, OUTPUT_RATE)]
    snrs = [signals.snr_db(w, signals.MULTITONE_FREQUENCIES, OUTPUT_RATE) for w in windows]
    result["snr_db"] = float(np.median(snrs)) if snrs else None
    return result

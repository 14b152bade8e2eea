"""A private PulseAudio server with a virtual speaker and a virtual microphone, for the comparison."""

import os
import shutil
import subprocess
import tempfile
import time

SPEAKER = "bench_speaker"  # null sink: what "other programs" play
MIC_SINK = "bench_mic_input"  # null sink that the test plays "the voice" into
MICROPHONE = "bench_microphone"  # source remapped from the mic sink's monitor
SAMPLE_RATE = 48000


class PulseServer:
    """Starts `pulseaudio` in its own runtime folder and stops it on exit."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="vellumor-bench-pulse-")
        socket = os.path.join(self.folder, "native")
        config = os.path.join(self.folder, "server.pa")
        with open(config, "w") as f:
            f.write(
                f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n"
                f"load-module module-null-sink sink_name={SPEAKER} rate={SAMPLE_RATE} channels=2\n"
                f"load-module module-null-sink sink_name={MIC_SINK} rate={SAMPLE_RATE} channels=1\n"
                f"load-module module-remap-source master={MIC_SINK}.monitor "
                f"source_name={MICROPHONE} channels=1\n"
                f"set-default-sink {SPEAKER}\n"
                f"set-default-source {MICROPHONE}\n"
            )
        self.env = dict(os.environ)
        self.env.update(
            PULSE_RUNTIME_PATH=self.folder,
            XDG_RUNTIME_DIR=self.folder,
            HOME=self.folder,
            PULSE_SERVER=f"unix:{socket}",
        )
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "-F", config, "--exit-idle-time=-1",
             "--disallow-exit", "--log-target=stderr"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the private PulseAudio server did not start")
            time.sleep(0.1)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.folder, ignore_errors=True)

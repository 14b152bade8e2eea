"""The project's private PulseAudio server (scripts/pulse/), with its virtual microphone and a float
virtual speaker of the comparison's own, so the played signal reaches every capture unquantised."""

import os
import subprocess
import tempfile

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "pulse")
SPEAKER = "vellumor_float_speaker"  # null sink: what "other programs" play; the default output
MICROPHONE = "vellumor_mic"  # source that hears what is played into vellumor_mic_feed
SAMPLE_RATE = 48000


class PulseServer:
    """Starts the server in a runtime folder of its own and stops it on exit."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="vellumor-bench-pulse-")
        subprocess.run([os.path.join(SCRIPTS, "start-private-server.sh"), self.folder], check=True)
        self.env = dict(os.environ)
        self.env.update(PULSE_RUNTIME_PATH=self.folder, XDG_RUNTIME_DIR=self.folder,
                        HOME=self.folder, PULSE_SERVER=f"unix:{self.folder}/native")
        for command in (["load-module", "module-null-sink", f"sink_name={SPEAKER}", "format=float32le",
                         f"rate={SAMPLE_RATE}", "channels=2"],
                        ["set-default-sink", SPEAKER]):
            subprocess.run(["pactl", *command], env=self.env, check=True, stdout=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        subprocess.run([os.path.join(SCRIPTS, "stop-private-server.sh"), self.folder])

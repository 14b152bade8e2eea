#!/usr/bin/env python3
"""Context switches and CPU per second of every thread of the tool while it records from a private
PulseAudio or PipeWire server of its own, with a virtual speaker (default output) and microphone.

    python3 bench/compare/wakeups.py TOOL [--server pulseaudio|pipewire] [--seconds 30]
                                          [--beside-reader MS] [--echo-cancel]

--beside-reader runs a second capture of the speaker's monitor that asks for MS-millisecond
fragments while the tool records, as the comparison's reference capture does (5 ms there).
--echo-cancel records with the tool's echo canceller on, to show what it costs.
"""

import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import time

from process_tree import context_switches, cpu_seconds, rates_per_second

WARM_UP_SECONDS = 3


def spawn(command, env, folder):
    log = open(os.path.join(folder, "server.log"), "ab")
    return subprocess.Popen(command, env=env, stdout=log, stderr=log, start_new_session=True)


def wait_until(check, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    return False


def start_server(kind, folder):
    pipewire = kind == "pipewire"
    env = dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder,
               PULSE_RUNTIME_PATH=os.path.join(folder, "pulse") if pipewire else folder,
               PULSE_CLIENTCONFIG=os.path.join(folder, "client.conf"),
               DBUS_SESSION_BUS_ADDRESS=f"unix:path={folder}/bus")
    env.pop("PULSE_SERVER", None)
    env.pop("PIPEWIRE_REMOTE", None)
    with open(env["PULSE_CLIENTCONFIG"], "w") as f:
        f.write("autospawn = no\n")
    servers = []
    if pipewire:
        servers.append(spawn(["dbus-daemon", "--session", f"--address={env['DBUS_SESSION_BUS_ADDRESS']}",
                              "--nofork", "--nopidfile"], env, folder))
        wait_until(lambda: os.path.exists(os.path.join(folder, "bus")))
        servers.append(spawn(["pipewire"], env, folder))
        wait_until(lambda: os.path.exists(os.path.join(folder, "pipewire-0")))
        servers += [spawn(["wireplumber"], env, folder), spawn(["pipewire-pulse"], env, folder)]
    else:
        with open(os.path.join(folder, "server.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1\n")
        servers.append(spawn(["pulseaudio", "--daemonize=no", "-n", "-F", f"{folder}/server.pa",
                              "--exit-idle-time=-1", "--realtime=no", "--high-priority=no"],
                             env, folder))

    def pactl(*words):
        return subprocess.run(["pactl", *words], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    if not wait_until(lambda: pactl("info")):
        raise SystemExit(f"the private {kind} server did not come up")
    for words in (["load-module", "module-null-sink", "sink_name=speaker", "rate=48000", "channels=2"],
                  ["set-default-sink", "speaker"],
                  ["load-module", "module-null-sink", "sink_name=mic_feed", "rate=48000", "channels=1"],
                  ["load-module", "module-remap-source", "source_name=mic", "master=mic_feed.monitor",
                   "channels=1"],
                  ["set-default-source", "mic"]):
        if not pactl(*words):
            raise SystemExit("cannot make the virtual devices: " + " ".join(words))
    return env, servers


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("--server", choices=["pulseaudio", "pipewire"], default="pulseaudio")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--beside-reader", type=float, metavar="MS",
                        help="another capture of the speaker's monitor with MS-ms fragments")
    parser.add_argument("--echo-cancel", action="store_true",
                        help="record with the tool's echo canceller on")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="vellumor-wakeups-")
    servers = []
    try:
        env, servers = start_server(args.server, folder)
        if args.beside_reader:
            servers.append(subprocess.Popen(
                ["parec", "-d", "speaker.monitor", "--raw", f"--latency-msec={args.beside_reader:g}"],
                env=env, stdout=subprocess.DEVNULL, start_new_session=True))
        command = [args.tool] + (["--echo-cancel"] if args.echo_cancel else [])
        tool = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(WARM_UP_SECONDS)
        start = time.monotonic()
        switches, cpu = (start, context_switches(tool.pid)), (start, cpu_seconds(tool.pid))
        time.sleep(args.seconds)
        end = time.monotonic()
        wakeups = rates_per_second(switches, (end, context_switches(tool.pid)))
        cpu_per_minute = {name: rate * 60 for name, rate in
                          rates_per_second(cpu, (end, cpu_seconds(tool.pid))).items()}
        os.killpg(tool.pid, signal.SIGINT)
        tool.wait(timeout=10)
        print(f"{'thread':16} {'wake-ups/s':>10} {'CPU s/min':>10}")
        for name, rate in sorted(wakeups.items(), key=lambda item: -item[1]):
            print(f"{name:16} {rate:10.1f} {cpu_per_minute.get(name, 0):10.3f}")
        beside = f", beside a {args.beside_reader:g} ms reader" if args.beside_reader else ""
        beside += ", echo canceller on" if args.echo_cancel else ""
        print(f"{'all threads':16} {sum(wakeups.values()):10.1f} {sum(cpu_per_minute.values()):10.3f}"
              f"  ({args.server}, {args.seconds:.0f} s{beside})")
    finally:
        for server in reversed(servers):
            os.killpg(server.pid, signal.SIGTERM)
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

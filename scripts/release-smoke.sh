#!/usr/bin/env bash
# Checks what a host installs, built with the shipped flags (the release preset): the executable
# carries its property list byte for byte, records a second of a tone on a private PulseAudio
# server into whole chunks and stops with "OK stopped"; the .deb holds the manual page, the
# copyright file and an executable that still carries the property list.
# Usage: scripts/release-smoke.sh   (run by scripts/test.sh, after scripts/install-deps.sh test)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "release-smoke: $*" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
tool=build/release/vellumor-audio-capture
section=.vellumor_info_plist
plist=build/release/generated/packaging/Info.plist
work=$(mktemp -d "${TMPDIR:-/tmp}/vellumor-smoke.XXXXXX")
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() { scripts/pulse/stop-private-server.sh "$work/server" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

carries_plist() {
  objcopy --dump-section "$section=$work/dumped.plist" "$1" /dev/null 2>/dev/null &&
    cmp -s "$work/dumped.plist" "$plist"
}
carries_plist "$tool" || fail "$tool does not carry $section as built"

scripts/pulse/start-private-server.sh "$work/server"
export PULSE_SERVER=unix:$work/server/native
paplay_tone() {
  # One second and a half of 1 kHz at half scale, 16-bit mono, through the virtual speaker.
  python3 -c 'import math,sys; sys.stdout.buffer.write(b"".join(
      int(16384*math.sin(2*math.pi*1000*n/48000)).to_bytes(2,"little",signed=True)
      for n in range(72000)))' |
    pacat --playback -d vellumor_speaker --format=s16le --rate=48000 --channels=1
}
"$tool" >"$work/out.pcm" 2>"$work/err.txt" &
pid=$!
for _ in $(seq 100); do grep -q "OK started stream-only" "$work/err.txt" && break; sleep 0.05; done
paplay_tone
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status; standard error: $(cat "$work/err.txt")"
grep -qx "OK stopped" "$work/err.txt" || fail "no \"OK stopped\"; standard error: $(cat "$work/err.txt")"
python3 - "$work/out.pcm" <<'PY' || fail "the recording is not a second of the tone in whole chunks"
import math, struct, sys
data = open(sys.argv[1], "rb").read()
assert len(data) % 1280 == 0 and len(data) >= 64000, len(data)
left = struct.unpack("<%dh" % (len(data) // 2), data)[0::2]
# The loudest second of the left channel, by its 1 kHz component (Goertzel).
best = 0.0
for start in range(0, len(left) - 16000 + 1, 1600):
    c = 2 * math.cos(2 * math.pi * 1000 / 16000)
    p = q = 0.0
    for x in left[start:start + 16000]:
        p, q = x / 32768 + c * p - q, p
    best = max(best, 2 * math.sqrt(max(p * p + q * q - c * p * q, 0)) / 16000)
assert best > 0.25, best
PY

(cd build/release && cpack --config CPackConfig.cmake >/dev/null)
deb=$(ls build/release/vellumor-audio-capture_*.deb)
contents=$(dpkg-deb --contents "$deb")
grep -q "usr/share/man/man1/vellumor-audio-capture.1.gz" <<<"$contents" || fail "no manual page in $deb"
grep -q "usr/share/doc/vellumor-audio-capture/copyright" <<<"$contents" || fail "no copyright in $deb"
dpkg-deb --extract "$deb" "$work/deb"
carries_plist "$work/deb/usr/bin/vellumor-audio-capture" || fail "the packaged executable lacks $section"
echo "release-smoke: the shipped executable and its package check out"

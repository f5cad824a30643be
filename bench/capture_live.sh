#!/usr/bin/env bash
# The live capture's headroom: the 60 s capture file of 40 forwarded A-law
# calls (bench_capture --make-capture) replayed by tcpreplay onto one end of
# a veth pair, inside a private network namespace, at growing multiples of
# its speed, while PKService captures the other end. Prints, for each
# multiplier, the frames the capture dropped (pcap_stats, from the service's
# journal) and the seconds recorded, then the largest multiplier with no drop
# and every second of every call recorded. Uses the benchmark build of
# bench/run (PHONARK_BENCH_BUILD, default build-release).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${PHONARK_BENCH_BUILD:-build-release}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
bench="$build/bench/bench_capture"
service="$(find "$build" -path '*/PKService/PKService' -type f | head -n 1)"
if [ ! -x "$bench" ] || [ -z "$service" ]; then
  echo "capture_live: skipped: build the benchmarks first (bench/run)"
  exit 0
fi
if [ -z "${PK_CAPTURE_LIVE_NS:-}" ]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "capture_live: skipped: no private network namespace here (unshare -rn failed)"
    exit 0
  fi
  PK_CAPTURE_LIVE_NS=1 exec unshare -rn "$0" "$@"
fi
command -v tcpreplay >/dev/null || { echo "capture_live: skipped: tcpreplay is missing (scripts/setup)"; exit 0; }

work="$(mktemp -d)"
pid=""
cleanup() { [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
"$bench" --make-capture "$work/calls.pcap"
ip link add pketh0 type veth peer name pketh1
ip link set pketh0 up
ip link set pketh1 up

calls=40 seconds=60 perSecond=16000
best=0
for m in ${PK_CAPTURE_MULTIPLIERS:-2 4 8 16 32 64 128 256 512}; do
  root="$work/root-$m"
  "$bench" --make-root "$root"
  cp "$service" "$root/PKService/PKService"
  PHONARK_ROOT="$root" PHONARK_USB="sim:$root/no-units" PHONARK_CAPTURE="if:pketh0" \
    "$root/PKService/PKService" 2>"$root/journal.txt" &
  pid=$!
  for _ in $(seq 100); do
    grep -qs "Selected interface: 1" "$root/PKManager/PKService.log" && break
    sleep 0.1
  done
  tcpreplay --intf1=pketh1 --multiplier="$m" "$work/calls.pcap" >"$root/tcpreplay.txt" 2>&1
  sleep 1
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
  drops="$(sed -n 's/.*capture: pketh0: \([0-9]*\) frames dropped.*/\1/p' "$root/journal.txt" | tail -n 1)"
  drops="${drops:-?}"
  # Whole seconds of each call's file (46-byte header, 8000 bytes a second
  # in each of two channels); every call must hold all of them.
  recorded=0 short=0 files=0
  for f in "$root"/PKManager/TempData/*.wav; do
    [ -e "$f" ] || continue
    s=$(( ($(stat -c %s "$f") - 46) / perSecond ))
    files=$((files + 1))
    recorded=$((recorded + s))
    [ "$s" -ge "$seconds" ] || short=$((short + 1))
  done
  rate="$(sed -n 's/.*Rated: .*, \([0-9.]*\) pps.*/\1/p' "$root/tcpreplay.txt" | head -n 1)"
  echo "multiplier $m (${rate:-?} frames/s sent): $drops frames dropped, $files calls," \
    "$recorded of $((calls * seconds)) call seconds recorded"
  if [ "$drops" = "0" ] && [ "$files" -eq "$calls" ] && [ "$short" -eq 0 ]; then
    best="$m"
  else
    break
  fi
done
echo "capture_live: largest multiplier with no drop and every second recorded: $best"

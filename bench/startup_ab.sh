#!/usr/bin/env bash
# What this measures: the start-up cost of a small run, `Quorvane Tile` of a 64 x 64 texture
# to a 64 x 64 tile, against another build of the tool given as the argument (for example the
# build before a change). The two run in turns, each pair in the other order from the last
# (A B, B A, A B ...), after a few warm-up runs; each pair gives one ratio (this build's time
# over the other's), so that the machine's drift cancels, and the median of the ratios is
# compared with the goal: "goal ... : ratio X (target <= 1.10) met" (or "NOT met").
# Usage: bench/startup_ab.sh path/to/other/Quorvane   BUILD=build-dir (default "build"),
# PAIRS=N (default 40); CPUS=0,1 pins both to those processors.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$here" && readlink -f "${BUILD:-build}")
[ $# -eq 1 ] || { echo "usage: bench/startup_ab.sh path/to/other/Quorvane" >&2; exit 2; }
other=$(readlink -f "$1")
ours=$build/apps/Quorvane/Quorvane
photo=$build/bench/PhotoTexture
for program in "$ours" "$other" "$photo"; do
  [ -x "$program" ] || { echo "startup_ab: $program is not built" >&2; exit 2; }
done
pairs=${PAIRS:-40}
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$photo" tex.png 64 64

# run BINARY OUT: one run, its wall time in microseconds on standard output (bash's own
# clock: no process is started to read it).
run() {
  local start=$EPOCHREALTIME
  "${pin[@]}" "$1" Tile tex.png "$2" 64 64 1 1 8 > /dev/null || { echo "startup_ab: $1 failed" >&2; exit 1; }
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

for _ in 1 2 3; do run "$ours" a.png > /dev/null; run "$other" b.png > /dev/null; done
: > ratios
for ((i = 0; i < pairs; i++)); do
  if (( i % 2 == 0 )); then a=$(run "$ours" a.png); b=$(run "$other" b.png)
  else b=$(run "$other" b.png); a=$(run "$ours" a.png); fi
  echo "$a $b" >> ratios
done
sort -n -k1,1 ratios | awk '{ print $1 }' > ours.us
sort -n -k2,2 ratios | awk '{ print $2 }' > other.us
awk '{ print $1 / $2 }' ratios | sort -g > ratio
median() { awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }' "$1"; }
printf '%d pairs: median %.1f ms (this build) against %.1f ms (%s)\n' "$pairs" \
  "$(median ours.us | awk '{ print $1 / 1000 }')" "$(median other.us | awk '{ print $1 / 1000 }')" "$other"
awk -v r="$(median ratio)" -v t=1.10 \
  'BEGIN { printf "goal 64 x 64 Tile against the other build : ratio %.3f (target <= %.2f) %s\n", r, t, (r <= t ? "met" : "NOT met") }'

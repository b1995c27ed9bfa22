#!/usr/bin/env bash
# The toroidal stitch at 512 x 512 (the sample texture) and 2048 x 2048 (the sample
# scaled up): the stitch step by step, the tool's own run time and peak memory,
# the seam figures before and after, and, with --peers, the race against G'MIC's
# periodize_poisson and GEGL's tile-seamless (compare-peers installs them if missing).
#   bench/stitch_bench.sh [--peers]      BUILD=build-dir overrides "build"
# CPUS=0,1 runs everything (the tool and the peers) on those processors only, e.g.
# to see a two-core machine on a larger one: the peers use every core they get.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
tools=$(cd .. && pwd)/shared/tools
peers=${1:-}
[ -x "$build/bench/StitchBench" ] && [ -x "$build/apps/Quorvane/Quorvane" ] ||
  { echo "stitch_bench: build StitchBench and Quorvane in $build first" >&2; exit 2; }
quorvane=$(readlink -f "$build/apps/Quorvane/Quorvane")
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
for size in 512 2048; do
  echo "=== $size x $size"
  log=$("${pin[@]}" "$build/bench/StitchBench" examples/brick.png "$size")
  echo "$log"
  dir=$(sed -n 's/^outputs in //p' <<<"$log")
  run=$(mktemp -d)
  for i in 1 2 3; do
    ( cd "$run" && "${pin[@]}" /usr/bin/time -f "tool run $i: %e s elapsed, %U s user, %S s system, peak %M KiB" \
        "$quorvane" ToroidalStitch "$dir/texture.png" out.png 1 1 >/dev/null )
  done
  rm -rf "$run"
  echo "seam figures, before and after:"
  /usr/bin/python3 "$tools/seam_metric.py" "$dir/texture.png" "$dir/out.png"
  if [ "$peers" = "--peers" ]; then
    echo "against the peers:"
    QUORVANE=$quorvane RUNS=${RUNS:-5} "${pin[@]}" "$tools/compare-peers" "$dir/texture.png"
  fi
  rm -rf "$dir"
done

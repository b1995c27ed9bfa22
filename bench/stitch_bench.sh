#!/usr/bin/env bash
# What this measures, all in one run:
# - the toroidal stitch step by step (StitchBench) on the sample texture at 512 x 512 and
#   scaled up to 2048 x 2048, three timed runs of the tool on each, with their peak memory,
#   and the seam figures before and after (SeamFigure: mean difference across the wrap-around
#   seams over the mean difference of interior neighbours; about 1 is an invisible seam);
# - the peak memory (/usr/bin/time %M) of the tool's 512 x 512 stitch of a photograph,
#   against 630 MB (the median of three runs);
# - with --peers, the race against G'MIC (periodize_poisson) and GEGL (gegl:tile-seamless),
#   both at their defaults, in hyperfine medians: the sample texture at 512 x 512, and each
#   photograph at 512 x 512 and 2048 x 2048 (against G'MIC) and 1280 x 1024 (against GEGL),
#   with the seam figure of every output. Each goal prints one line
#   "goal ... : ratio X (target <= Y) met" (or "NOT met").
# The photograph is generated (PhotoTexture: structured colour noise that deflates like one);
# PHOTOS=a.jpg:b.png adds real ones, each scaled to cover the size and cut to it.
#   bench/stitch_bench.sh [--peers]     BUILD=build-dir (default "build"), RUNS=N (default 5)
# CPUS=0,1 runs everything (the tool and the peers) on those processors only, e.g. to see a
# two-core machine on a larger one: the peers use every core they get. The goals are those
# for 8 processors, or for 2 when CPUS names two.
set -euo pipefail
source "$(dirname "$0")/photos.sh"  # before the cd: PHOTOS may name relative paths
cd "$(dirname "$0")/.."
build=${BUILD:-build}
peers=${1:-}
case $peers in ""|--peers) ;; *) echo "usage: bench/stitch_bench.sh [--peers]" >&2; exit 2 ;; esac
runs=${RUNS:-5}
for program in bench/StitchBench bench/SeamFigure bench/PhotoTexture apps/Quorvane/Quorvane; do
  [ -x "$build/$program" ] || { echo "stitch_bench: build $program in $build first" >&2; exit 2; }
done
quorvane=$(readlink -f "$build/apps/Quorvane/Quorvane")
seam=$(readlink -f "$build/bench/SeamFigure")
photo=$(readlink -f "$build/bench/PhotoTexture")
if [ "$peers" = "--peers" ]; then bash scripts/setup.sh hyperfine gmic gegl libvips-tools; fi
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
processors=$("${pin[@]}" nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/home" "$work/out"

# goal DESCRIPTION VALUE TARGET: one line, met when VALUE <= TARGET; no TARGET: no goal here.
goal() {
  if [ -n "${3:-}" ]; then
    awk -v d="$1" -v r="$2" -v t="$3" \
      'BEGIN { printf "goal %s : ratio %.2f (target <= %.2f) %s\n", d, r, t, (r <= t ? "met" : "NOT met") }'
  else
    awk -v d="$1" -v r="$2" -v n="$processors" \
      'BEGIN { printf "goal %s : ratio %.2f (no target on %d processors)\n", d, r, n }'
  fi
}
# target GOAL8 GOAL2: the target for this processor count (empty when there is none).
target() {
  case $processors in 8) echo "${1:-}" ;; 2) echo "${2:-}" ;; *) echo "" ;; esac
}

# race TEXTURE PEER...: the tool's stitch of TEXTURE (as loaded) against the named peers
# (gmic, gegl) in one hyperfine run; prints the medians and the seam figures, and leaves
# the medians in $work/race.csv.
race() {
  local tex=$1 log
  shift
  local commands=(-n quorvane "'$quorvane' ToroidalStitch '$tex' '$work/out/quorvane.png' 1 1")
  for p in "$@"; do
    case $p in
      gmic) commands+=(-n gmic "gmic -v - '$tex' periodize_poisson -o '$work/out/gmic.png'") ;;
      gegl) commands+=(-n gegl "env HOME='$work/home' gegl '$tex' -- gegl:tile-seamless \
gegl:png-save path='$work/out/gegl.png' bitdepth=8") ;;
    esac
  done
  if ! log=$(cd "$work/run" && "${pin[@]}" hyperfine -N -w 1 -r "$runs" --export-csv "$work/race.csv" \
               "${commands[@]}" 2>&1); then
    echo "$log" >&2
    echo "stitch_bench: a command of the race failed" >&2
    exit 1
  fi
  awk -F, 'NR == 1 { next } NR == 2 { q = $4 }
           { printf "  %-10s median %7.3f s  %5.2f x quorvane\n", $1, $4, $4 / q }' "$work/race.csv"
  local outputs=("$work/out/quorvane.png")
  for p in "$@"; do outputs+=("$work/out/$p.png"); done
  "$seam" "$tex" "${outputs[@]}" | sed 's/^/  /'
}
# ratio PEER: the tool's median over PEER's in the last race.
ratio() {
  awk -F, -v p="$1" 'NR > 1 { m[$1] = $4 } END { printf "%.4f", m["quorvane"] / m[p] }' "$work/race.csv"
}

echo "== the sample texture, on $processors processors"
for size in 512 2048; do
  echo "=== $size x $size"
  log=$("${pin[@]}" "$build/bench/StitchBench" examples/brick.png "$size")
  echo "$log"
  dir=$(sed -n 's/^outputs in //p' <<<"$log")
  for i in 1 2 3; do
    ( cd "$work/run" && "${pin[@]}" /usr/bin/time -f "tool run $i: %e s elapsed, %U s user, %S s system, peak %M KiB" \
        "$quorvane" ToroidalStitch "$dir/texture.png" "$work/out/tool.png" 1 1 >/dev/null )
  done
  echo "seam figures, before and after:"
  "$seam" "$dir/texture.png" "$dir/out.png"
  if [ "$peers" = "--peers" ] && [ "$size" = 512 ]; then
    echo "against the peers:"
    cp "$dir/texture.png" "$work/brick-512.png"
    race "$work/brick-512.png" gmic gegl
  fi
  rm -rf "$dir"
done

for p in "${photos[@]}"; do
  photo_arguments "$p"
  echo
  echo "== photograph: $name, on $processors processors"
  for size in "512 512" "2048 2048" "1280 1024"; do
    "$photo" "$work/${size/ /x}.png" $size "${source[@]}"
  done
  # The median of three runs' peaks (/usr/bin/time %M, in KiB); the target counts
  # 1000 KiB to the MB, as it was measured.
  peak=$(for run in 1 2 3; do
           (cd "$work/run" && "${pin[@]}" /usr/bin/time -f %M "$quorvane" ToroidalStitch "$work/512x512.png" \
              "$work/out/tool.png" 1 1 2>&1 >/dev/null | tail -n 1)
         done | sort -n | sed -n 2p)
  awk -v d="peak memory of a 512 x 512 stitch of $name" -v m="$peak" \
    'BEGIN { printf "goal %s : %.0f MB (target <= 630 MB) %s\n", d, m / 1000, (m / 1000 <= 630 ? "met" : "NOT met") }'
  [ "$peers" = "--peers" ] || continue
  echo "=== 512 x 512"
  race "$work/512x512.png" gmic gegl
  goal "ToroidalStitch 512 x 512 $name vs G'MIC" "$(ratio gmic)" "$(target 0.55 0.70)"
  echo "=== 2048 x 2048"
  race "$work/2048x2048.png" gmic
  goal "ToroidalStitch 2048 x 2048 $name vs G'MIC" "$(ratio gmic)" "$(target 0.35)"
  echo "=== 1280 x 1024"
  race "$work/1280x1024.png" gegl
  goal "ToroidalStitch 1280 x 1024 $name vs GEGL" "$(ratio gegl)" "$(target 0.70)"
done

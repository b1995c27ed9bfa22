#!/usr/bin/env bash
# What this measures: `Quorvane Tile` of a 2048 x 2048 photograph (to a 1024 x 1024 tile,
# 2 x 2 tiles, boundary 16) against `vips resize` (to half) plus `vips replicate` (2 x 2),
# both at their defaults, side by side in one hyperfine run; it prints the medians and one
# line "goal ... : ratio X (target <= Y) met" (or "NOT met"): at most 0.70 of vips on
# 8 processors, at most 1.0 on 2.
# The photograph is generated (PhotoTexture: structured colour noise that deflates like one);
# PHOTOS=a.jpg:b.png adds real ones, each scaled to cover 2048 x 2048 and cut to it.
# Usage: bench/tile_vs_vips.sh [path/to/Quorvane]   BUILD=build-dir (default "build", for
# PhotoTexture), RUNS=N (default 10); CPUS=0,1 pins the tool and vips alike to those processors.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/photos.sh"  # before any cd: PHOTOS may name relative paths
build=$(cd "$here" && readlink -f "${BUILD:-build}")
bin=$(readlink -f "${1:-$build/apps/Quorvane/Quorvane}")
photo=$build/bench/PhotoTexture
[ -x "$bin" ] && [ -x "$photo" ] || { echo "build the tool and PhotoTexture first (cmake --build build)" >&2; exit 2; }
bash "$here/scripts/setup.sh" libvips-tools hyperfine
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
processors=$("${pin[@]}" nproc)
case $processors in 8) target=0.70 ;; 2) target=1.0 ;; *) target= ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for p in "${photos[@]}"; do
  photo_arguments "$p"
  "$photo" big.png 2048 2048 "${source[@]}"
  echo "== photograph: $name ($(vipsheader big.png)), on $processors processors"
  "${pin[@]}" hyperfine -N -w 2 -r "${RUNS:-10}" --export-csv times.csv \
    -n quorvane "$bin Tile big.png quorvane.png 1024 1024 2 2 16" \
    -n vips "sh -c 'vips resize big.png half.v 0.5 && vips replicate half.v vips.png 2 2'"
  echo "outputs: $(vipsheader quorvane.png) / $(vipsheader vips.png)"
  awk -F, -v d="Tile of a 2048 x 2048 $name vs vips" -v t="$target" -v n="$processors" '
    NR > 1 { m[$1] = $4 }
    END {
      r = m["quorvane"] / m["vips"]
      if (t == "") printf "goal %s : ratio %.2f (no target on %d processors)\n", d, r, n
      else printf "goal %s : ratio %.2f (target <= %.2f) %s\n", d, r, t, (r <= t + 0 ? "met" : "NOT met")
    }' times.csv
done

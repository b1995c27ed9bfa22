#!/usr/bin/env bash
# Times `Quorvane Tile` (2048 x 2048 PNG to 1024 x 1024, 2 x 2 tiles, boundary 16)
# against `vips resize` plus `vips replicate` on the same input, side by side in one run.
# Usage: bench/tile_vs_vips.sh [path/to/Quorvane [path/to/earlier/Quorvane]]
#   RUNS=N sets the run count (default 10). INPUT=image picks the texture that is
#   scaled to 2048 x 2048 (default examples/brick.png). A second tool is timed
#   beside the first, and its output must be byte-identical.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(readlink -f "${1:-$here/build/apps/Quorvane/Quorvane}")
[ -x "$bin" ] || { echo "build the tool first (bash scripts/demo.sh)" >&2; exit 2; }
earlier=
if [ $# -ge 2 ]; then
  earlier=$(readlink -f "$2")
  [ -x "$earlier" ] || { echo "no tool at $2" >&2; exit 2; }
fi
input=$(readlink -f "${INPUT:-$here/examples/brick.png}")
bash "$here/scripts/setup.sh" libvips-tools hyperfine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
vips resize "$input" big.png "$(vipsheader -f width "$input" | awk '{ print 2048 / $1 }')" \
  --vscale "$(vipsheader -f height "$input" | awk '{ print 2048 / $1 }')" --kernel lanczos3
vips colourspace big.png big-rgb.png srgb
echo "input: $(vipsheader big-rgb.png)"
runs=(-n "Quorvane Tile" "$bin Tile big-rgb.png quorvane.png 1024 1024 2 2 16")
[ -n "$earlier" ] && runs+=(-n "earlier Quorvane Tile" "$earlier Tile big-rgb.png earlier.png 1024 1024 2 2 16")
hyperfine -N -w 2 -r "${RUNS:-10}" "${runs[@]}" \
  -n "vips resize + replicate" "sh -c 'vips resize big-rgb.png half.v 0.5 && vips replicate half.v vips.png 2 2'"
echo "outputs: $(vipsheader quorvane.png) / $(vipsheader vips.png)"
if [ -n "$earlier" ]; then
  cmp -s quorvane.png earlier.png && echo "both tools wrote the same bytes" || { echo "the outputs differ" >&2; exit 1; }
fi

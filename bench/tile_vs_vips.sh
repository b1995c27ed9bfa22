#!/usr/bin/env bash
# Times `Quorvane Tile` (2048 x 2048 PNG to 1024 x 1024, 2 x 2 tiles, boundary 16)
# against `vips resize` plus `vips replicate` on the same input, side by side in one run.
# Usage: bench/tile_vs_vips.sh [path/to/Quorvane]   (RUNS=N sets the run count, default 10)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(readlink -f "${1:-$here/build/apps/Quorvane/Quorvane}")
[ -x "$bin" ] || { echo "build the tool first (bash scripts/demo.sh)" >&2; exit 2; }
bash "$here/scripts/setup.sh" libvips-tools hyperfine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
vips resize "$here/examples/brick.png" big.png 4 --kernel lanczos3
vips colourspace big.png big-rgb.png srgb
echo "input: $(vipsheader big-rgb.png)"
hyperfine -N -w 2 -r "${RUNS:-10}" \
  -n "Quorvane Tile" "$bin Tile big-rgb.png quorvane.png 1024 1024 2 2 16" \
  -n "vips resize + replicate" "sh -c 'vips resize big-rgb.png half.v 0.5 && vips replicate half.v vips.png 2 2'"
echo "outputs: $(vipsheader quorvane.png) / $(vipsheader vips.png)"

#!/usr/bin/env bash
# Sets up the machine, builds the tool and runs it on the bundled sample texture.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target Quorvane
mkdir -p out
cd out
quorvane=../build/apps/Quorvane/Quorvane
"$quorvane" Tile ../examples/brick.png brick-tiled.png 256 256 2 2 16
# The stitch writes Mesh.png and Interpolant.png here as well.
"$quorvane" ToroidalStitch ../examples/brick.png brick-stitched.png 1 1
# 2 x 2 copies without cross-fading, so the seams show as they are: before and after the stitch.
"$quorvane" Tile ../examples/brick.png brick-2x2.png 1 1 2 2 0 >/dev/null
"$quorvane" Tile brick-stitched.png brick-stitched-2x2.png 1 1 2 2 0 >/dev/null
echo "Output: $(pwd)/brick-tiled.png"
echo "Output: $(pwd)/brick-stitched.png (with Mesh.png and Interpolant.png beside it)"
echo "Seams:  $(pwd)/brick-2x2.png (as loaded) and $(pwd)/brick-stitched-2x2.png (stitched)"

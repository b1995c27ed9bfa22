#!/usr/bin/env bash
# Sets up the machine, builds the tool and runs it on the bundled sample texture.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target Quorvane
mkdir -p out
cd out
../build/apps/Quorvane/Quorvane Tile ../examples/brick.png brick-tiled.png 256 256 2 2 16
echo "Output: $(pwd)/brick-tiled.png"

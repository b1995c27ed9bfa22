#!/usr/bin/env bash
# What this measures: the toroidal stitch under address-space limits (ulimit -v), with the
# tool's precheck and without it. For tiles of 64, 512, 2048 and 4096 pixels (a generated
# photograph, PhotoTexture) on 2 and on 8 processors (taskset), it first finds by bisection
# the smallest limit that a stitch without the precheck survives (its "need"), then runs
# both builds at every limit from 200 MB to 1.5 times the need in 50 MB steps (1 MB is
# 1024 KiB here). Each run ends as one of:
#   ok       finished, bytes identical to an unlimited run
#   mem      "MVCImage: not enough memory to stitch the W x H image", status 3, the one
#            line on standard error (mem+warning: after the stitch's own warning that
#            Mesh.png or Interpolant.png could not be saved; mem+lines: after any other
#            line, such as the renderer's own that its driver could not be loaded)
#   mem-early  one other line that names memory, status 3: memory ran out before the
#            stitch (reading or scaling the texture)
#   tri      the triangulation's "Error:  Out of memory.", status 1
#   DIFF     finished with other bytes
#   SIGABRT/SIGSEGV/...  killed by a signal (+LLVM: with "LLVM ERROR" on stderr)
#   st<N>    any other status (its last line is shown)
# It prints the table, then per tile and processor count the smallest limit the stitch
# without the precheck survives (S), the smallest from which on the tool refuses nothing
# (A), and two goals: every run of the tool is ok, mem, mem+warning, mem-early or tri
# (mem+lines is not: the goal is the one line); and A / S <= 1.15 (no limit more than
# 15% above S is refused).
#   bench/address_space_sweep.sh    BUILD=build-dir (default "build": the tool and
#   PhotoTexture), SWEEP_BUILD=dir for the build without the precheck (default
#   "build-address-sweep", configured and built here when missing), JOBS=N runs at once
#   (default 4), TILES="64 512" and PROCESSORS="2 8" choose the cases.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
sweep_build=${SWEEP_BUILD:-build-address-sweep}
jobs=${JOBS:-4}
tiles=${TILES:-64 512 2048 4096}
counts=${PROCESSORS:-2 8}
for program in bench/PhotoTexture apps/Quorvane/Quorvane; do
  [ -x "$build/$program" ] || { echo "address_space_sweep: build $program in $build first" >&2; exit 2; }
done
if [ ! -x "$sweep_build/apps/Quorvane/Quorvane" ]; then
  echo "== building the tool without the precheck in $sweep_build"
  cmake -S . -B "$sweep_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUORVANE_ADDRESS_PRECHECK=OFF >/dev/null
  cmake --build "$sweep_build" -j 3 --target Quorvane >/dev/null
fi
export SWEEP_WITH=$(readlink -f "$build/apps/Quorvane/Quorvane")
export SWEEP_WITHOUT=$(readlink -f "$sweep_build/apps/Quorvane/Quorvane")
photo=$(readlink -f "$build/bench/PhotoTexture")
online=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SWEEP_WORK=$work
mkdir -p "$work/res"

# run WHICH TILE PROCESSORS LIMIT_MB: one run of the tool (with) or of the build without the
# precheck (without) under the limit, pinned to PROCESSORS processors; its outcome goes to
# $work/res/WHICH-TILE-PROCESSORS-LIMIT and to standard output.
run() {
  local which=$1 tile=$2 n=$3 mb=$4 tool dir rc=0 out first
  [ "$which" = with ] && tool=$SWEEP_WITH || tool=$SWEEP_WITHOUT
  # Runs at once share the machine: a pair of processors chosen by the limit.
  if [ "$n" = 2 ]; then first=$(( (mb / 50 % 4) * 2 )); cpus="$first,$((first + 1))"; else cpus="0-$((n - 1))"; fi
  dir=$(mktemp -d "$SWEEP_WORK/run.XXXXXX")
  (cd "$dir" && timeout 300 taskset -c "$cpus" bash -c 'ulimit -v "$1" && exec "$2" ToroidalStitch "$3" out.png 1 1' \
     _ $((mb * 1024)) "$tool" "$SWEEP_WORK/p$tile.png" >stdout 2>err) 2>/dev/null || rc=$?  # no job-control line for a signal
  if [ "$rc" = 0 ]; then
    cmp -s "$dir/out.png" "$SWEEP_WORK/ref$tile.png" && out=ok || out=DIFF
  elif [ "$rc" = 3 ] && [ "$(tail -n 1 "$dir/err")" = "MVCImage: not enough memory to stitch the $tile x $tile image" ]; then
    out=mem
    if [ "$(wc -l <"$dir/err")" != 1 ]; then
      # The stitch's own warnings of a file it could not save are lines of its own.
      if sed '$d' "$dir/err" | grep -qv '^\[WARNING\] Could not save "\(Mesh\|Interpolant\)\.png" in the working directory; the stitch goes on\.$'; then
        out=mem+lines
      else
        out=mem+warning
      fi
    fi
  elif [ "$rc" = 3 ] && [ "$(wc -l <"$dir/err")" = 1 ] && grep -q 'memory' "$dir/err"; then
    out=mem-early
  elif [ "$rc" = 1 ] && cat "$dir/stdout" "$dir/err" | grep -q '^Error:  Out of memory\.$'; then
    out=tri
  elif [ "$rc" -gt 128 ] && [ "$rc" != 124 ]; then
    out=SIG$(kill -l $((rc - 128)))
    grep -q 'LLVM ERROR' "$dir/err" && out=$out+LLVM
  else
    out="st$rc($(tail -n 1 "$dir/err" | cut -c1-60))"
  fi
  rm -rf "$dir"
  echo "$out" >"$SWEEP_WORK/res/$which-$tile-$n-$mb"
  echo "$out"
}
export -f run

# need TILE PROCESSORS: the smallest limit (MB) that the build without the precheck survives,
# by bisection between 100 MB and 8 GB to 5 MB.
need() {
  local lo=100 hi=8192 mid
  while [ $((hi - lo)) -gt 5 ]; do
    mid=$(( (lo + hi) / 2 ))
    if [ "$(run without "$1" "$2" "$mid")" = ok ]; then hi=$mid; else lo=$mid; fi
  done
  echo "$hi" >"$SWEEP_WORK/need-$1-$2"
}
export -f need

echo "== inputs and unlimited runs"
cases=()
for tile in $tiles; do
  "$photo" "$work/p$tile.png" "$tile" "$tile"
  (cd "$work" && mkdir -p ref && cd ref && "$SWEEP_WITH" ToroidalStitch "$work/p$tile.png" "$work/ref$tile.png" 1 1 >/dev/null)
  (cd "$work/ref" && "$SWEEP_WITHOUT" ToroidalStitch "$work/p$tile.png" without.png 1 1 >/dev/null)
  cmp -s "$work/ref/without.png" "$work/ref$tile.png" ||
    { echo "address_space_sweep: the two builds' unlimited $tile x $tile stitches differ" >&2; exit 1; }
  for n in $counts; do
    if [ "$n" -gt "$online" ]; then echo "left out: $tile x $tile on $n processors (only $online here)"; continue; fi
    cases+=("$tile $n")
  done
done

echo "== the need of each case, by bisection"
printf '%s\n' "${cases[@]}" | xargs -P "$jobs" -L 1 bash -c 'need "$@"' _
for c in "${cases[@]}"; do
  read -r tile n <<<"$c"
  top=$(( $(cat "$work/need-$tile-$n") * 3 / 2 ))
  for ((mb = 200; mb <= top; mb += 50)); do echo "with $tile $n $mb"; echo "without $tile $n $mb"; done
done >"$work/grid"
echo "== $(wc -l <"$work/grid") runs of the sweep, $jobs at once"
xargs -P "$jobs" -L 1 bash -c 'run "$@" >/dev/null' _ <"$work/grid"

status=0
for c in "${cases[@]}"; do
  read -r tile n <<<"$c"
  echo
  echo "=== $tile x $tile on $n processors (bisected need without the precheck: $(cat "$work/need-$tile-$n") MB)"
  printf '  %8s  %-22s %-22s\n' "limit MB" "without the precheck" "the tool"
  survived= accepted= bad=0
  top=$(( $(cat "$work/need-$tile-$n") * 3 / 2 ))
  for ((mb = 200; mb <= top; mb += 50)); do
    without=$(cat "$work/res/without-$tile-$n-$mb")
    with=$(cat "$work/res/with-$tile-$n-$mb")
    printf '  %8d  %-22s %-22s\n' "$mb" "$without" "$with"
    [ -z "$survived" ] && [ "$without" = ok ] && survived=$mb
    case $with in mem*) accepted= ;; *) [ -n "$accepted" ] || accepted=$mb ;; esac
    case $with in ok|mem|mem+warning|mem-early|tri) ;; *) bad=$((bad + 1)) ;; esac
  done
  if [ "$bad" = 0 ]; then r=met; else r="NOT met ($bad runs)"; status=1; fi
  echo "goal $tile x $tile on $n processors: every run of the tool finishes or stops in order: $r"
  if [ -z "$survived" ] || [ -z "$accepted" ]; then
    echo "goal $tile x $tile on $n processors: no limit survived or accepted in the sweep: NOT met"
    status=1
    continue
  fi
  awk -v d="$tile x $tile on $n processors: smallest accepted $accepted MB over smallest survived $survived MB" \
    -v a="$accepted" -v s="$survived" \
    'BEGIN { r = a / s; printf "goal %s : ratio %.2f (target <= 1.15) %s\n", d, r, (r <= 1.15 ? "met" : "NOT met") }'
done
exit "$status"

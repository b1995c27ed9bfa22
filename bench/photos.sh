# The photographs the benchmarks race on, in the array `photos`: "generated" (the
# stand-in that PhotoTexture makes) and the files that PHOTOS=a.jpg:b.png names.
# photo_arguments P sets `name` and `source` (PhotoTexture's source argument, none
# for the generated one). Sourced by the benchmark scripts.
photos=("generated")
IFS=: read -r -a extra <<<"${PHOTOS:-}"
for p in "${extra[@]}"; do [ -n "$p" ] && photos+=("$(readlink -f "$p")"); done

photo_arguments() {
  name=$(basename "$1")
  source=()
  [ "$1" = generated ] || source=("$1")
}

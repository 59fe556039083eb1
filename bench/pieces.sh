#!/bin/bash
# What each speed piece earns (a script, not a test).  Builds the tools as
# they are released (Release, without tests) in build-pieces/all/, and once
# more for each piece below with that piece alone turned off, in
# build-pieces/NAME/; then measures them all in the same rounds against the
# same tgtd (bench/run.sh --variant NAME=DIR for each), which ends with a
# table of every piece's time and peak memory off against on.
#   bash bench/pieces.sh [--build-only] [bench/run.sh options...]
# For example: bash bench/pieces.sh --cpu 0 --runs 20 --counts "1 2 8 30"
# The measuring needs root (tgtd); --build-only builds the folders alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# NAME and the CMake option that turns the piece off (cmake/ToolsLinkage.cmake,
# service_libiscsi/CMakeLists.txt).  "static" turns every piece of the static
# build off with it: its row is what the static build earns as a whole.
pieces=(
  "static TOOLS_STATIC_DEPENDENCIES"
  "layout TOOLS_CODE_LAYOUT"
  "iser TOOLS_LIBISCSI_WITHOUT_ISER"
  "lookups TOOLS_LIBISCSI_LOOKUPS_KEPT"
  "math TOOLS_SQLITE_MATH_ON_DEMAND"
  "extensions TOOLS_SQLITE_WITHOUT_EXTENSIONS"
  "gc-sections TOOLS_GC_SECTIONS"
  "static-pie TOOLS_STANDALONE_TESSMARK"
  "sqlite-memory TOOLS_SQLITE_LEAN_MEMORY"
  "small-pages TOOLS_STORE_SMALL_PAGES"
  "checkpoint TOOLS_STORE_EARLY_CHECKPOINT"
)

build_only=""
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi

# build NAME [CMAKE_ARGS...]: configures and builds build-pieces/NAME.
build() {
  local dir="$root/build-pieces/$1"
  shift
  echo "pieces: building $dir $*" >&2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTOOLS_BUILD_TESTS=OFF "$@" \
      > "$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
  cmake --build "$dir" -j 2 --target targetlogin ovelin tessmark >> "$dir.log" 2>&1 ||
    { tail -40 "$dir.log" >&2; exit 1; }
}

mkdir -p "$root/build-pieces"
build all
variants=()
for piece in "${pieces[@]}"; do
  read -r name option <<< "$piece"
  build "$name" "-D$option=OFF"
  variants+=(--variant "$name=$root/build-pieces/$name")
done
[ -n "$build_only" ] && exit 0
exec bash "$root/bench/run.sh" --build "$root/build-pieces/all" "${variants[@]}" "$@"

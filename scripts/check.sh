#!/bin/bash
# The check before a commit: the house style, an incremental build of
# everything in build/, and the fast tests (label "fast": in-process, over
# the scripted stand-in, the end-to-end cases, the fuzz corpora), in well
# under a minute once build/ exists.  Installs nothing: run
# scripts/setup.sh tests (or scripts/test.sh) once first.  The slow tests
# (daemons, targets, the kernel, packaging) run with scripts/test.sh.
#   scripts/check.sh [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"

bash "$root/scripts/format.sh" --check
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DTOOLS_BUILD_TESTS=ON > /dev/null
fi
cmake --build "$build" -j "$(nproc)" > /dev/null
cd "$build"
ctest -L fast -j "$(nproc)" --timeout 120 --output-on-failure "$@"

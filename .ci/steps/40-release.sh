#!/bin/bash
# The tools as they are released: a Release build with its tests in
# build-release/, the only build type whose targetlogin is rewritten after
# its layout profile (cmake/ToolsLinkage.cmake).  The plain and sanitizer
# runs of .ci/run test the linker's layout; here every test but the kernel
# ones runs again, among them the layout profile's fit
# (build.code_layout_profile_fits), the end-to-end runs of the rewritten
# targetlogin against targets and hostile peers, and the package's.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOOLS_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
grep -q '^TOOLS_CODE_LAYOUT:BOOL=ON' "$build/CMakeCache.txt" ||
  { echo "release: the code layout is off (bolt-15 missing?)" >&2; exit 1; }
cd "$build"
ctest --output-on-failure --timeout 300 -j "$(nproc)" -LE kernel
echo "release: the released executables pass their tests"

#!/bin/bash
# The configuration refuses archives that the replacements of
# service_libiscsi/archive_replacements/ no longer fit (cmake/ToolsLinkage.cmake):
# a copy of SQLite's archive whose set-up routine of full-text search was
# renamed (as a Debian update might), and one that also calls a math function
# that sqlite_math_on_demand.cpp does not load on demand.  The unchanged copy
# configures, so that each refusal is the change's.
#   archive_checks.sh SOURCE_DIR SQLITE_ARCHIVE CXX
set -euo pipefail
source=$1 archive=$2 cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# configure NAME ARCHIVE: configures a build without tests in $scratch/NAME;
# the exit code is CMake's, its output in $scratch/NAME.log.
configure() {
  cmake -S "$source" -B "$scratch/$1" -DCMAKE_BUILD_TYPE=Release -DTOOLS_BUILD_TESTS=OFF \
      -DCMAKE_CXX_COMPILER="$cxx" -DTOOLS_SQLITE3_ARCHIVE="$2" > "$scratch/$1.log" 2>&1
}

# refused NAME ARCHIVE TEXT: the configuration fails and says TEXT.
refused() {
  if configure "$1" "$2"; then
    echo "FAIL: $1: the configuration accepted $2"
    exit 1
  fi
  # CMake breaks its messages' lines: compare the words.
  if ! tr -s ' \n' '  ' < "$scratch/$1.log" | grep -qF "$3"; then
    echo "FAIL: $1: the configuration failed without saying \"$3\":"
    cat "$scratch/$1.log"
    exit 1
  fi
  echo "$1: refused, saying \"$3\""
}

cp "$archive" "$scratch/libsqlite3.a"
if ! configure unchanged "$scratch/libsqlite3.a"; then
  echo "FAIL: the unchanged archive is refused:"
  cat "$scratch/unchanged.log"
  exit 1
fi

printf 'sqlite3Fts3Init sqlite3Fts3InitAll\n' > "$scratch/renames"
objcopy --redefine-syms="$scratch/renames" "$archive" "$scratch/renamed.a"
refused renamed "$scratch/renamed.a" "calls no sqlite3Fts3Init: service_libiscsi/archive_replacements/sqlite_extensions_absent.cpp"

printf 'extern "C" double cbrt(double);\nextern "C" double newMath(double x) { return cbrt(x); }\n' > "$scratch/new_math.cpp"
"$cxx" -c -O2 -o "$scratch/new_math.o" "$scratch/new_math.cpp"
cp "$archive" "$scratch/with_new_math.a"
ar r "$scratch/with_new_math.a" "$scratch/new_math.o" 2> /dev/null
refused new_math "$scratch/with_new_math.a" "calls the math library's cbrt, which service_libiscsi/archive_replacements/sqlite_math_on_demand.cpp does not load on demand"

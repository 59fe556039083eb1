#!/bin/bash
# The Debian package holds the tools, depends on the libraries they link, and
# the installed tools run from a scratch root.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
table="deb-test-$$"
cleanup() {
  rm -rf "$scratch"
  rm -f "/dev/shm/$table" 2>/dev/null || true
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/*.deb)
dpkg-deb --info "$deb" > "$scratch/info"
dpkg -x "$deb" "$scratch/root"

for file in usr/sbin/targetlogin usr/sbin/ovelin usr/bin/tessmark \
            usr/share/man/man8/targetlogin.8 usr/share/man/man1/tessmark.1; do
  [ -e "$scratch/root/$file" ] || { echo "FAIL: $file missing from the package"; exit 1; }
done

# Every shared library the executables need is a declared dependency.
depends=$(sed -n 's/^ Depends: //p' "$scratch/info")
echo "Depends: $depends"
for library in $(ldd "$scratch/root/usr/sbin/targetlogin" | awk '/=>/ {print $1}'); do
  case "$library" in
    libiscsi.so.*) echo "$depends" | grep -q 'libiscsi' || { echo "FAIL: no libiscsi dependency"; exit 1; } ;;
    libsqlite3.so.*) echo "$depends" | grep -q 'libsqlite3' || { echo "FAIL: no SQLite dependency"; exit 1; } ;;
  esac
done

# The host's own initiator is recommended: the tools drive it where it can
# work.
recommends=$(sed -n 's/^ Recommends: //p' "$scratch/info")
echo "Recommends: $recommends"
echo "$recommends" | grep -qw 'open-iscsi' || { echo "FAIL: open-iscsi is not recommended"; exit 1; }

# A build that links its libraries in (TOOLS_STATIC_DEPENDENCIES) needs the C
# library alone, and the package says what it carries: Built-Using, and the
# copyright file with the libraries' notices.
if grep -q '^TOOLS_STATIC_DEPENDENCIES:BOOL=ON' "$build/CMakeCache.txt" &&
   ! grep -q '^TOOLS_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" &&
   ! grep -q '^TOOLS_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  for program in usr/sbin/targetlogin usr/sbin/ovelin usr/bin/tessmark; do
    needed=$(readelf -d "$scratch/root/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    # The dynamic loader may be named too (the unwinder asks it for object
    # tables); it is loaded with every dynamic executable anyway.
    needed=$(echo "$needed" | sed 's/ld-linux[^ ]* //')
    case "$program:$needed" in
      usr/bin/tessmark:) ;;
      usr/sbin/*:"libc.so.6 ") ;;
      *) echo "FAIL: $program needs more than the C library: $needed"; exit 1 ;;
    esac
  done
  built_using=$(dpkg-deb --field "$deb" Built-Using)
  echo "Built-Using: $built_using"
  for source in libiscsi sqlite3 glibc; do
    [[ " $built_using" == *" $source (= "* ]] || { echo "FAIL: Built-Using does not name $source"; exit 1; }
  done
  copyright="$scratch/root/usr/share/doc/iscsi-tools/copyright"
  grep -q 'reaches the tools only through a' "$copyright" || { echo "FAIL: no note in $copyright"; exit 1; }
  grep -q -- '--- libiscsi (= ' "$copyright" || { echo "FAIL: no libiscsi notice in $copyright"; exit 1; }
  description=$(dpkg-deb --field "$deb" Description)
  [[ "$description" == *"rebuilt package"* ]] || { echo "FAIL: the description does not say what the package carries"; exit 1; }
fi

# The installed tools run.
out=$(TESSMARK_ATOM_TABLE="$table" "$scratch/root/usr/bin/tessmark" add deb-marker)
case "$out" in "New Atom: "[1-9]*) ;; *) echo "FAIL: tessmark add printed: $out"; exit 1 ;; esac
out=$(TESSMARK_ATOM_TABLE="$table" "$scratch/root/usr/bin/tessmark" find DEB-MARKER)
case "$out" in "Found Atom: "[1-9]*) ;; *) echo "FAIL: tessmark find printed: $out"; exit 1 ;; esac

# The embedded service, with its store and initiator name file (not there:
# the store generates a name) in a folder of this test's: never the host's
# own initiator or node name, where the host has them.
set +e
out=$(ISCSI_TOOLS_SERVICE=embedded ISCSI_TOOLS_STATE_DIR="$scratch/state" \
      ISCSI_TOOLS_INITIATOR_NAME_FILE="$scratch/initiatorname.iscsi" \
      timeout 60 "$scratch/root/usr/sbin/targetlogin" 2>&1)
code=$?
set -e
[ "$code" = 2 ] || { echo "FAIL: targetlogin without arguments ended with $code"; echo "$out"; exit 1; }
echo "$out" | grep -q '^usage: .*targetlogin ipaddress \[-p tcpPort\]' || { echo "FAIL: no usage text"; echo "$out"; exit 1; }
echo "debian package ok"

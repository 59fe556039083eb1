#!/bin/sh
# targetlogin's code is laid out after a recorded profile (the code layout in
# cmake/ToolsLinkage.cmake).  A profile that no longer fits the code lays out
# nothing well: a function whose code changed keeps no profile, and one that
# was renamed or moved out of its file's private scope is no longer found.
# Fails when the profile covers no function, or when the functions it covers
# that have changed since, together with the profiled functions it no longer
# finds, are more than a tenth of those it covers; sudo bash bench/run.sh
# --record-layout records it again.
#   sh code_layout_fits.sh LAYOUT_LOG
set -eu
log="$1"
profiled=$(sed -n 's/^BOLT-INFO: \([0-9]*\) out of [0-9]* functions in the binary.*have non-empty execution profile.*/\1/p' "$log")
stale=$(sed -n 's/^BOLT-WARNING: \([0-9]*\) (.* of all profiled) functions\{0,1\} have invalid (possibly stale) profile.*/\1/p' "$log")
lost=$(sed -n 's/^BOLT-INFO: profile for \([0-9]*\) objects was ignored.*/\1/p' "$log")
profiled=${profiled:-0}
stale=${stale:-0}
lost=${lost:-0}
echo "profiled functions: $profiled, of which changed since: $stale; profiled functions no longer found: $lost"
if [ "$profiled" -eq 0 ] || [ $(((stale + lost) * 10)) -gt "$profiled" ]; then
  echo "the layout profile no longer fits targetlogin: sudo bash bench/run.sh --record-layout" >&2
  exit 1
fi

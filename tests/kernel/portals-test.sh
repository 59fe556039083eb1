#!/bin/bash
# targetlogin over open-iscsi in a real kernel with more than one portal,
# one boot (portals-payload.sh does the inside):
#   a second portal of a known target: after a run on 3260, a run on 3262
#     (the target listening there too, found there by its own discovery)
#     logs the target in through 3262;
#   stored discovery records of dead portals: the target list's refresh
#     asks them all at once, so that two or three of them cost one step
#     bound, not one each; and it makes no record on an iface that no
#     record of the portal used.
#   portals-test.sh TARGETLOGIN
# Exit 77 (skipped) as targetlogin-test.sh.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
targetlogin="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kernel-portals.XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT

target=iqn.2024-01.test.kernel:portals
echo "target $target 8" > "$scratch/targets"
bash "$here/kernel-run.sh" --scratch "$scratch" --targets "$scratch/targets" \
     --payload "$here/portals-payload.sh" --word "tl=$targetlogin" --deadline 150
rc=$?
[ "$rc" = 77 ] && exit 77
results="$scratch/results"
echo "--- exit $rc, $(tr '\n' ' ' < "$results/host-times" 2>/dev/null)"
cat "$results/checks.log" 2>/dev/null
# A payload that ran to its end has its checks counted in rc: the runs'
# results are looked at all the same.
if [ "$(cat "$results/payload.rc" 2>/dev/null)" != "$rc" ] || [ "$rc" -ge 124 ]; then
  echo "--- payload stderr"; cat "$results/payload.err" 2>/dev/null
  echo "--- console (end)"; tail -n 40 "$results/console.log" 2>/dev/null
  exit 1
fi

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
[ "$rc" = 0 ] || fail "$rc checks inside failed"
completed() {  # run
  [ "$(cat "$results/$1.rc")" = 0 ] || fail "$1: exit code $(cat "$results/$1.rc")"
  [ -s "$results/$1.err" ] && fail "$1: standard error: $(cat "$results/$1.err")"
  grep -qx "Connection complete" "$results/$1.out" || {
    fail "$1 made no login:"
    cat "$results/$1.out"
  }
}
for run in first second baseline dead2 dead3; do
  completed "$run"
  echo "$run: $(cat "$results/$run.seconds") s"
done

# The second portal: reported with the target, and logged in through.
grep -q "Address and Socket    : 127.0.0.1 3262$" "$results/second.out" ||
  fail "the run on 3262 does not report the target's portal 3262"
grep -q "127.0.0.1:3262,1 $target " "$results/sessions" ||
  fail "no session through 3262: $(cat "$results/sessions")"

# Dead portals: what they add to a run is one step bound (3 s) however
# many there are, with room for the machine's noise; one after the other
# two would add 6 s, three 9 s.
# At least 2 s more shows that the portals were dead indeed.
for run in dead2 dead3; do
  awk -v run="$(cat "$results/$run.seconds")" -v base="$(cat "$results/baseline.seconds")" \
    'BEGIN { exit !(run - base <= 4.5) }' ||
    fail "$run took $(cat "$results/$run.seconds") s, the same run without dead portals" \
      "$(cat "$results/baseline.seconds") s: more than one step bound more"
  awk -v run="$(cat "$results/$run.seconds")" -v base="$(cat "$results/baseline.seconds")" \
    'BEGIN { exit !(run - base >= 2) }' ||
    fail "$run took $(cat "$results/$run.seconds") s, hardly more than the run without dead" \
      "portals ($(cat "$results/baseline.seconds") s): were they dead?"
done
for port in 3991 3992 3993; do
  grep -q "^127.0.0.1:$port via sendtargets$" "$results/discoverydb" ||
    fail "the discovery record of $port is gone: $(cat "$results/discoverydb")"
done
# Every record is on the default iface: no refresh went through "unused".
if grep -v " default$" "$results/records" | grep -q .; then
  fail "records on another iface than the default:"
  cat "$results/records"
fi
grep -qx "$target 127.0.0.1:3262 default" "$results/records" ||
  fail "no record of 3262: $(cat "$results/records")"
[ "$failures" = 0 ] || exit 1
echo "portals over open-iscsi: passed"

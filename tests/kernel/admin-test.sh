#!/bin/bash
# targetlogin over open-iscsi in a real kernel, over what an administrator
# set up (admin-payload.sh does the inside): mutual CHAP, timeouts, onboot,
# automatic and manual records, records through a second portal and a
# record made by hand on a second iface, a live session.  It must survive a
# failed add, a rerun with another secret and one without; the boot's
# restore still works; SIGKILL at ten moments leaves no iscsiadm behind and
# every persistent login persistent; a login that never finishes is never
# counted, and a kill while it waits leaves no iscsiadm; a target list with
# a name open-iscsi cannot store and an IPv6 address with an IPv4 part say
# what happened; a portal that requires discovery CHAP takes the
# initiator's name.
#   admin-test.sh TARGETLOGIN
# Exit 77 (skipped) when the host lacks the kernel or the tools.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
targetlogin="$1"
hostile="$(cd "$here/../hostile" && pwd)/hostile_target.py"
source "$here/test-lib.sh"
require_python3
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kernel-admin.XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT

# targetlogin's CHAP name is the target's own.
cat > "$scratch/targets" <<'TARGETS'
target iqn.2024-01.test.kernel:onboot 8
target iqn.2024-01.test.kernel:mutual 8 iqn.2024-01.test.kernel:mutual admin-secret-1
target iqn.2024-01.test.kernel:manual 8
TARGETS
bash "$here/kernel-run.sh" --scratch "$scratch" --targets "$scratch/targets" \
     --payload "$here/admin-payload.sh" --word "tl=$targetlogin" --word "hostile=$hostile" \
     --deadline 300
rc=$?
[ "$rc" = 77 ] && exit 77
results="$scratch/results"
echo "--- exit $rc, $(tr '\n' ' ' < "$results/host-times" 2>/dev/null)"
grep -v '^ok' "$results/checks.log" 2>/dev/null
echo "$(grep -c '^ok' "$results/checks.log" 2>/dev/null) checks passed"
if [ "$rc" != 0 ]; then
  for name in failed-add other-secret no-secret after-kills stall stall-again bad-names mapped \
              discovery-chap; do
    [ -f "$results/$name.out" ] || continue
    echo "--- $name: exit $(cat "$results/$name.rc")"
    cat "$results/$name.out" "$results/$name.err"
  done
  diff "$results/admin.state" "$results/failed-add.state" 2>/dev/null | head -40
  echo "--- payload stderr"; cat "$results/payload.err" 2>/dev/null
  echo "--- console (end)"; tail -n 20 "$results/console.log" 2>/dev/null
  exit 1
fi
echo "an administrator's open-iscsi set-up under targetlogin: passed"

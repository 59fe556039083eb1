#!/bin/bash
# The harness's own bound: a kernel that never halts is killed at the
# deadline with every host process it made, and the run says so (exit 124).
# Also: a missing kernel makes a run report itself skipped (exit 77) with
# why in one line, or fail (exit 125) where kernel tests are required.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kernel-deadline.XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT

KERNEL_IMAGE=/nonexistent/vmlinuz KERNEL_TESTS_REQUIRED=0 bash "$here/kernel-run.sh" \
  --scratch "$scratch/none" --payload "$here/deadline-payload.sh" > "$scratch/skip.out"
rc=$?
[ "$rc" = 77 ] || { echo "FAIL a missing kernel gave exit $rc, not 77"; exit 1; }
[ "$(cat "$scratch/skip.out")" = "SKIP: no kernel image at /nonexistent/vmlinuz" ] ||
  { echo "FAIL a missing kernel said: $(cat "$scratch/skip.out")"; exit 1; }
# Where kernel tests are required (CI), the same is a failure, said in one line.
KERNEL_IMAGE=/nonexistent/vmlinuz KERNEL_TESTS_REQUIRED=1 bash "$here/kernel-run.sh" \
  --scratch "$scratch/none" --payload "$here/deadline-payload.sh" 2> "$scratch/required.err"
rc=$?
[ "$rc" = 125 ] || { echo "FAIL a missing, required kernel gave exit $rc, not 125"; exit 1; }
[ "$(cat "$scratch/required.err")" = \
  "kernel-run: cannot boot, and kernel tests are required here: no kernel image at /nonexistent/vmlinuz" ] ||
  { echo "FAIL a missing, required kernel said: $(cat "$scratch/required.err")"; exit 1; }

start=$(date +%s)
bash "$here/kernel-run.sh" --scratch "$scratch" --payload "$here/deadline-payload.sh" --deadline 30 \
  2> "$scratch/harness.err"
rc=$?
elapsed=$(($(date +%s) - start))
[ "$rc" = 77 ] && exit 77
failed=0
echo "exit $rc after ${elapsed}s: $(tr '\n' ' ' < "$scratch/results/host-times")"
[ "$rc" = 124 ] || { echo "FAIL exit $rc, not 124"; cat "$scratch/harness.err"; failed=1; }
[ -f "$scratch/results/stopped" ] || { echo "FAIL the payload did not run"; failed=1; }
[ "$elapsed" -lt 50 ] || { echo "FAIL took ${elapsed}s for a deadline of 30s"; failed=1; }
grep -q '^outcome timed-out$' "$scratch/results/host-times" || { echo "FAIL outcome not timed-out"; failed=1; }
# Every host process of the kernel carries the scratch path in its command line.
for proc in /proc/[0-9]*; do
  if tr '\0' ' ' 2>/dev/null < "$proc/cmdline" | grep -q "kernel_scratch=$scratch "; then
    echo "FAIL process ${proc#/proc/} of the kernel is still there"
    failed=1
  fi
done
exit "$failed"

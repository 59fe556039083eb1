# Sourced by the *-test.sh scripts on the host.

# skip REASON: the test cannot run here: exit 77 (skipped) with the reason
# in one line, or, where kernel tests are required (KERNEL_TESTS_REQUIRED=1,
# as CI sets it, having installed every list), a failure saying so.
skip() {
  if [ "${KERNEL_TESTS_REQUIRED:-0}" = 1 ]; then
    echo "FAIL cannot run, and kernel tests are required here: $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

# Payloads that run a listener or a hostile target of python3's inside.
require_python3() {
  command -v python3 > /dev/null || skip "no python3 on this host"
}

#!/bin/bash
# Boots a real Linux kernel (Debian's distribution kernel under QEMU) with
# the host's tree as its root, starts tgtd and iscsid inside, runs a payload
# script there and powers the guest off.  Nothing of the host changes:
# inside, /run is a tmpfs and /etc/iscsi is a private folder of the caller.
# See README.md.
#
#   kernel-run.sh --scratch DIR --payload FILE [options]
#     --scratch DIR     the run's folder on the host (created when missing);
#                       the initramfs, disks and run settings go there
#     --payload FILE    bash script run inside after set-up
#     --etc DIR         private /etc/iscsi (default DIR/etc-iscsi); made with
#                       iscsid.conf and initiatorname.iscsi when missing, kept
#                       as it is otherwise (a second boot over the same folder)
#     --results DIR     this boot's results (default DIR/results); emptied
#     --targets FILE    targets tgtd serves (format in README.md)
#     --word WORD       extra word on the kernel command line (repeatable),
#                       readable inside from /proc/cmdline
#     --initiator NAME  initiator name written into a new --etc folder
#     --deadline SEC    host-side bound of the whole boot (default 120)
#     --no-iscsid       do not start iscsid inside
#     --ipv6            have tgtd listen on [::1]:3260 too
#
# KERNEL_IMAGE names another kernel than the newest /boot/vmlinuz-* whose
# modules hold iscsi_tcp; KERNEL_ACCEL=tcg|kvm forces the accelerator
# (kernel-accel.sh chooses otherwise).  KERNEL_TESTS_REQUIRED=1 (CI) turns
# every "missing" into a failure: where everything is installed nothing may
# be skipped.
#
# Exit status: the payload's; 77 when something the run needs is missing
# (the caller reports itself skipped); 124 when the deadline ended the
# kernel; 125 when the set-up inside or the host check after it failed.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SKIP=77 TIMED_OUT=124 FAILED=125

scratch="" payload="" etc_dir="" results="" targets="" initiator="iqn.2024-01.test.kernel:initiator"
deadline=120 start_iscsid=1 ipv6=0
words=()
while [ $# -gt 0 ]; do
  case "$1" in
    --scratch) scratch="$2"; shift 2 ;;
    --payload) payload="$2"; shift 2 ;;
    --etc) etc_dir="$2"; shift 2 ;;
    --results) results="$2"; shift 2 ;;
    --targets) targets="$2"; shift 2 ;;
    --word) words+=("$2"); shift 2 ;;
    --initiator) initiator="$2"; shift 2 ;;
    --deadline) deadline="$2"; shift 2 ;;
    --no-iscsid) start_iscsid=0; shift ;;
    --ipv6) ipv6=1; shift ;;
    *) echo "kernel-run: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$scratch" ] && [ -n "$payload" ] || { echo "kernel-run: --scratch and --payload are required" >&2; exit 2; }

fail() { echo "kernel-run: $*" >&2; exit "$FAILED"; }
skip() {
  [ "${KERNEL_TESTS_REQUIRED:-0}" = 1 ] && fail "cannot boot, and kernel tests are required here: $*"
  echo "SKIP: $*"
  exit "$SKIP"
}

# --- What the run needs ------------------------------------------------------
source "$here/kernel-image.sh"
find_kernel || skip "$KERNEL_MISSING"
for tool in qemu-system-x86_64 busybox cpio iscsiadm iscsid tgtd tgtadm ip setsid timeout; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || [ -x "/sbin/$tool" ] ||
    skip "no $tool on this host (bash scripts/setup.sh kernel)"
done
# The private folder is bound over the host's /etc/iscsi, which must exist:
# making it would change the host.
[ -d /etc/iscsi ] || skip "no /etc/iscsi on this host to bind the private folder over (open-iscsi)"
[ -f "$payload" ] || fail "no payload $payload"

# Every path goes on the kernel command line or into the settings read by a
# shell inside: keep them to plain characters.
plain_path() { [[ "$1" =~ ^/[A-Za-z0-9._/+-]*$ ]]; }
mkdir -p "$scratch" || fail "cannot make $scratch"
scratch="$(cd "$scratch" && pwd)"
etc_dir="${etc_dir:-$scratch/etc-iscsi}"
results="${results:-$scratch/results}"
mkdir -p "$etc_dir" "$results" || fail "cannot make the private folders"
etc_dir="$(cd "$etc_dir" && pwd)" results="$(cd "$results" && pwd)"
payload="$(cd "$(dirname "$payload")" && pwd)/$(basename "$payload")"
for path in "$scratch" "$etc_dir" "$results" "$payload" "$here"; do
  plain_path "$path" || fail "path with characters the kernel command line cannot carry: $path"
done
for word in "${words[@]}"; do
  [[ "$word" =~ ^[A-Za-z0-9_]+=[A-Za-z0-9._:/+-]*$ ]] || fail "kernel word must be NAME=VALUE: $word"
done
find "$results" -mindepth 1 -delete

# --- The initramfs: busybox and the modules that reach the root --------------
initramfs="$scratch/initramfs.cpio"
[ -f "$initramfs" ] || make_initramfs "$initramfs" "$scratch/initramfs" ||
  fail "cannot make the initramfs"

# --- The private /etc/iscsi ----------------------------------------------------
if [ ! -f "$etc_dir/iscsid.conf" ]; then
  if [ -r /etc/iscsi/iscsid.conf ]; then
    cp /etc/iscsi/iscsid.conf "$etc_dir/iscsid.conf"
  else
    printf 'node.startup = manual\n' > "$etc_dir/iscsid.conf"
  fi
fi
if [ ! -f "$etc_dir/initiatorname.iscsi" ]; then
  printf 'InitiatorName=%s\n' "$initiator" > "$etc_dir/initiatorname.iscsi"
  chmod 600 "$etc_dir/initiatorname.iscsi"
fi

# --- Disks of the targets ------------------------------------------------------
target_conf="$scratch/targets.conf"
: > "$target_conf"
if [ -n "$targets" ]; then
  mkdir -p "$scratch/disks"
  tid=0
  while read -r kind name size user secret rest; do
    case "$kind" in
      ''|'#'*) continue ;;
      target)
        [[ "$name" =~ ^[a-z0-9.:-]+$ && "$size" =~ ^[0-9]+$ ]] || fail "bad target line: $kind $name $size"
        tid=$((tid + 1))
        disk="$scratch/disks/t$tid.img"
        [ -f "$disk" ] || truncate -s "${size}M" "$disk"
        echo "target $tid $name $disk ${user:-} ${secret:-}" >> "$target_conf" ;;
      discovery-chap)
        # name and size are the user and the secret here
        echo "discovery-chap $name $size" >> "$target_conf" ;;
      *) fail "unknown targets line: $kind" ;;
    esac
  done < "$targets"
fi

# --- Settings read by the init script inside -------------------------------------
{
  printf 'RESULTS=%q\n' "$results"
  printf 'ETC_DIR=%q\n' "$etc_dir"
  printf 'TARGETS=%q\n' "$target_conf"
  printf 'PAYLOAD=%q\n' "$payload"
  printf 'KERNEL_LIB=%q\n' "$here/kernel-lib.sh"
  printf 'START_ISCSID=%q\n' "$start_iscsid"
  printf 'IPV6=%q\n' "$ipv6"
  # A sanitizer build's settings reach the tools inside as they are here.
  printf 'export ASAN_OPTIONS=%q UBSAN_OPTIONS=%q\n' "${ASAN_OPTIONS:-}" "${UBSAN_OPTIONS:-}"
  # The payload's own bound, inside: what is left after boot and set-up.
  printf 'PAYLOAD_TIMEOUT=%q\n' "$((deadline > 30 ? deadline - 15 : deadline / 2))"
} > "$scratch/run.conf"

# --- What must be the same after the run --------------------------------------
host_state() {
  find /etc/iscsi /var/lib/iscsi /run/lock/iscsi /run/iscsid.pid /run/mount \
       -printf '%p %y %s %T@\n' 2>/dev/null | sort
}
before="$(host_state)"

# --- Boot ----------------------------------------------------------------------
accel="$(bash "$here/kernel-accel.sh")" || fail "cannot choose an accelerator"
qemu_pid=""
stop_qemu() {
  [ -n "$qemu_pid" ] || return 0
  kill -KILL "$qemu_pid" 2>/dev/null
  wait "$qemu_pid" 2>/dev/null
  qemu_pid=""
}
trap stop_qemu EXIT
trap 'stop_qemu; exit 130' INT TERM

start_ns=$(date +%s%N)
# One process: QEMU.  The guest's root is the host's / over 9p; the guest has
# no network device, only its own loopback.  Its console is the results
# folder's console.log.  kernel_scratch comes first among the words, so that
# the process can be told by its command line (the deadline test does).
# setsid: no signal of the caller's terminal reaches the guest.
setsid qemu-system-x86_64 $(kernel_accel_options "$accel") -m 1024 -smp 1 \
  -nodefaults -display none -no-reboot -monitor none \
  -serial "file:$results/console.log" \
  -kernel "$KERNEL_IMAGE" -initrd "$initramfs" \
  -append "console=ttyS0 quiet panic=-1 kernel_scratch=$scratch kernel_init=$here/kernel-init.sh ${words[*]}" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=passthrough,id=hostroot,multidevs=remap \
  < /dev/null > "$results/qemu.log" 2>&1 &
qemu_pid=$!
limit_ns=$((start_ns + deadline * 1000000000))
outcome=halted
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [ "$(date +%s%N)" -ge "$limit_ns" ]; then
    outcome=timed-out
    break
  fi
  sleep 0.1
done
stop_qemu
end_ns=$(date +%s%N)
elapsed_ms=$(((end_ns - start_ns) / 1000000))
printf 'boot-to-halt-ms %d\noutcome %s\naccel %s\n' "$elapsed_ms" "$outcome" "$accel" \
  > "$results/host-times"

after="$(host_state)"
if [ "$before" != "$after" ]; then
  echo "kernel-run: the host changed under /etc/iscsi, /var/lib/iscsi or /run:" >&2
  diff <(echo "$before") <(echo "$after") >&2
  exit "$FAILED"
fi

if [ "$outcome" = timed-out ]; then
  echo "kernel-run: deadline of ${deadline}s reached; QEMU was killed" >&2
  tail -n 30 "$results/console.log" >&2
  exit "$TIMED_OUT"
fi
if [ ! -f "$results/payload.rc" ]; then
  echo "kernel-run: the payload did not run; set-up inside: $(cat "$results/setup.status" 2>/dev/null || echo none)" >&2
  tail -n 30 "$results/console.log" "$results/qemu.log" >&2
  exit "$FAILED"
fi
exit "$(cat "$results/payload.rc")"

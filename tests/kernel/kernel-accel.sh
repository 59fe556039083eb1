#!/bin/bash
# Prints the accelerator a guest of kernel-run.sh boots with: kvm where
# /dev/kvm is usable and a KVM guest proves itself by reaching its
# initramfs within a few seconds, tcg (software emulation, which needs no
# processor feature) otherwise.  KVM was seen stuck in its firmware on some
# of our machines, so the verdict of one probe boot is kept for the
# machine's boot (a file in $TMPDIR named by the boot id), and concurrent
# callers wait for one probe.  KERNEL_ACCEL=tcg|kvm forces the answer.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
case "${KERNEL_ACCEL:-}" in
  tcg|kvm) echo "$KERNEL_ACCEL"; exit 0 ;;
  '') ;;
  *) echo "kernel-accel: KERNEL_ACCEL must be tcg or kvm" >&2; exit 2 ;;
esac
if [ ! -r /dev/kvm ] || [ ! -w /dev/kvm ]; then echo tcg; exit 0; fi

boot_id="$(cat /proc/sys/kernel/random/boot_id 2>/dev/null || echo unknown)"
verdict="${TMPDIR:-/tmp}/iscsi-tools-kernel-accel.$(id -u).$boot_id"
exec 9>> "$verdict.lock"
flock 9
if [ -s "$verdict" ]; then cat "$verdict"; exit 0; fi

source "$here/kernel-image.sh"
answer=tcg
work="$(mktemp -d "${TMPDIR:-/tmp}/kernel-accel.XXXXXX")"
if find_kernel && make_initramfs "$work/probe.cpio" "$work/initramfs"; then
  # In a subshell: a QEMU that aborts (seen with -cpu host) is no news.
  (timeout -s KILL 8 qemu-system-x86_64 $(kernel_accel_options kvm) -m 256 -smp 1 -nodefaults \
    -display none -no-reboot -monitor none -serial "file:$work/console" \
    -kernel "$KERNEL_IMAGE" -initrd "$work/probe.cpio" \
    -append "console=ttyS0 quiet panic=-1 kernel_probe=1"; exit $?) < /dev/null > "$work/qemu.log" 2>&1
  grep -q kernel-probe-ok "$work/console" 2>/dev/null && answer=kvm
fi
rm -rf "$work"
echo "$answer" > "$verdict"
echo "$answer"

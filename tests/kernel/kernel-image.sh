# Sourced by kernel-run.sh and kernel-accel.sh: which kernel boots, the
# initramfs that brings it to the host's tree, and QEMU's accelerator
# options.

# The modules that reach the root over 9p, in the order they load.
INITRAMFS_MODULES="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
  netfs fscache 9pnet 9pnet_virtio 9p"

# Sets KERNEL_IMAGE and KERNEL_VERSION: $KERNEL_IMAGE when set, otherwise the
# newest /boot/vmlinuz-V whose /lib/modules/V holds iscsi_tcp (Debian's
# linux-image-amd64).  False, with KERNEL_MISSING saying why, when none fits.
find_kernel() {
  local image version
  KERNEL_MISSING=""
  if [ -n "${KERNEL_IMAGE:-}" ]; then
    [ -r "$KERNEL_IMAGE" ] || { KERNEL_MISSING="no kernel image at $KERNEL_IMAGE"; return 1; }
    version="$(basename "$KERNEL_IMAGE")"
    KERNEL_VERSION="${version#vmlinuz-}"
  else
    KERNEL_IMAGE="" KERNEL_VERSION=""
    for image in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
      version="${image#/boot/vmlinuz-}"
      if [ -r "$image" ] && [ -n "$(find "/lib/modules/$version/kernel/drivers/scsi" \
                                       -name 'iscsi_tcp.ko*' 2>/dev/null)" ]; then
        KERNEL_IMAGE="$image" KERNEL_VERSION="$version"
      fi
    done
    [ -n "$KERNEL_IMAGE" ] || {
      KERNEL_MISSING="no kernel image in /boot with iscsi_tcp among its modules (Debian package linux-image-amd64)"
      return 1
    }
  fi
  [ -r "/lib/modules/$KERNEL_VERSION/modules.dep" ] || {
    KERNEL_MISSING="no modules of kernel $KERNEL_VERSION in /lib/modules"
    return 1
  }
}

# make_initramfs CPIO WORKDIR: busybox (static) and the modules above, with
# an /init that loads them, mounts the host's tree (9p tag hostroot) and
# hands over to the script named by the word kernel_init=.  With the word
# kernel_probe=1 it prints "kernel-probe-ok" and powers off instead.
make_initramfs() {
  local cpio="$1" work="$2" module file
  rm -rf "$work"
  mkdir -p "$work/bin" "$work/modules" || return 1
  cp "$(command -v busybox)" "$work/bin/busybox" || return 1
  for module in $INITRAMFS_MODULES; do
    file="$(sed -n "s#^\([^:]*/$module\.ko[.a-z]*\):.*#\1#p" "/lib/modules/$KERNEL_VERSION/modules.dep")"
    [ -n "$file" ] || { echo "kernel-image: no module $module" >&2; return 1; }
    case "$file" in
      *.ko) cp "/lib/modules/$KERNEL_VERSION/$file" "$work/modules/$module.ko" ;;
      *.ko.xz) xz -dc "/lib/modules/$KERNEL_VERSION/$file" > "$work/modules/$module.ko" ;;
      *.ko.zst) zstd -qdc "/lib/modules/$KERNEL_VERSION/$file" > "$work/modules/$module.ko" ;;
      *) echo "kernel-image: cannot unpack $file" >&2; return 1 ;;
    esac || return 1
  done
  local modules
  modules="$(echo $INITRAMFS_MODULES)"
  cat > "$work/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /dev /newroot
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev
word() {
  for w in \$(cat /proc/cmdline); do
    case "\$w" in "\$1="*) echo "\${w#"\$1"=}"; return 0 ;; esac
  done
  return 1
}
off() { echo o > /proc/sysrq-trigger; sleep 30; }
if [ "\$(word kernel_probe)" = 1 ]; then echo kernel-probe-ok; off; fi
for module in $modules; do
  insmod /modules/\$module.ko || { echo "initramfs: insmod \$module failed"; off; }
done
mounted=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
  if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 hostroot /newroot; then
    mounted=1; break
  fi
  sleep 0.2
done
[ "\$mounted" = 1 ] || { echo "initramfs: cannot mount the host's tree"; off; }
init="\$(word kernel_init)"
[ -x "/newroot\$init" ] || { echo "initramfs: no init \$init"; off; }
umount /dev
umount /proc
exec switch_root /newroot "\$init"
INIT
  chmod 755 "$work/init"
  (cd "$work" && find . | cpio -o -H newc --quiet) > "$cpio.tmp" && mv "$cpio.tmp" "$cpio"
  local rc=$?
  rm -rf "$work"
  return "$rc"
}

# QEMU's options for the accelerator ACCEL (tcg or kvm).
kernel_accel_options() {
  case "$1" in
    kvm) echo "-accel kvm -cpu host" ;;
    *) echo "-accel tcg" ;;
  esac
}

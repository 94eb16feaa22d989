#!/bin/sh
# Boots the USB/IP test guest by hand, with a shell on this terminal, for trying things through
# a real kernel: the guest reaches one simulated camera at 10.0.2.100:3240 (qemu starts a fresh
# `qvx-usbip-camera --stdio` for each connection). In the guest:
#     qvx-usbip-attach attach 10.0.2.100:3240      (or: usbip attach -r 10.0.2.100 -b 1-1)
#     qvxcam --camera usb status
#     qvx-usbip-guest-test --bench
# Leave the shell (exit) to power the guest off.
#
# usage: run-vm.sh BUILD_DIR [CAMERA_OPTIONS]     e.g. run-vm.sh build speed=full,busy=20
set -eu
[ $# -ge 1 ] || { echo "usage: run-vm.sh BUILD_DIR [CAMERA_OPTIONS]" >&2; exit 1; }
build=$(cd "$1" && pwd)
options=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

kernel=$("$here/fetch-kernel.sh")
work=$(mktemp -d "${TMPDIR:-/tmp}/qvx-vm.XXXXXX")
trap 'rm -rf "$work"' EXIT
programs="$build/tools/qvxcam/qvxcam $build/sim/usbip/qvx-usbip-attach $build/tests/usbip/qvx-usbip-guest-test"
usbip=$(command -v usbip || ls /usr/sbin/usbip 2>/dev/null || true)
# shellcheck disable=SC2086
"$here/make-initramfs.sh" "$work/initramfs.cpio" "$kernel" $programs $usbip
server="$build/sim/usbip/qvx-usbip-camera --stdio --error-log $work/camera.err --trace $work/camera.trace"
[ -n "$options" ] && server="$server $(echo "$options" | sed 's/,/,,/g')"
echo "run-vm: camera trace in $work/camera.trace (removed at the end)"
qemu-system-x86_64 -accel tcg -m 768 -smp 2 -nodefaults -no-user-config -display none \
    -serial mon:stdio -no-reboot -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1" \
    -netdev "user,id=n0,restrict=on,guestfwd=tcp:10.0.2.100:3240-cmd:$server" \
    -device virtio-net-pci,netdev=n0

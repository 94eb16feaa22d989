#!/bin/sh
# Fetches Debian's kernel package for the USB/IP test guest and unpacks what the guest needs
# into a cache folder: the kernel as an uncompressed ELF image (booted directly by qemu, which
# saves the decompression that costs seconds under software emulation) and the modules of the
# USB/IP client, the USB core and the virtio network card. Nothing is installed on this machine:
# the package is downloaded with `apt-get download` and unpacked with dpkg-deb.
#
# usage: fetch-kernel.sh [CACHE_DIR]
#   CACHE_DIR defaults to $QVX_VM_CACHE, else ${XDG_CACHE_HOME:-$HOME/.cache}/qvx-usbip-vm.
#   QVX_VM_KERNEL_PACKAGE names the package (default: what linux-image-amd64 depends on).
# Prints the kernel folder (with vmlinux and lib/modules/VERSION) on standard output.
# Exit status 77 when no kernel can be had (no apt, no package, no network and no cache), so
# that a test can skip and say why.
set -eu

cache=${1:-${QVX_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qvx-usbip-vm}}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

skip() {
    echo "fetch-kernel: $*" >&2
    exit 77
}

current_kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1
}

package=${QVX_VM_KERNEL_PACKAGE:-}
if [ -z "$package" ]; then
    command -v apt-cache >/dev/null 2>&1 || skip "no apt-cache: set QVX_VM_KERNEL_PACKAGE or fill $cache by hand"
    package=$(current_kernel_package)
    if [ -z "$package" ] && [ "$(id -u)" = 0 ] && [ ! -f "$cache/.apt-updated" ]; then
        # A fresh machine may have no package lists yet; root may fetch them (once per cache).
        apt-get update -qq >/dev/null 2>&1 && touch "$cache/.apt-updated"
        package=$(current_kernel_package)
    fi
    if [ -z "$package" ]; then
        # No package lists: use the newest kernel already unpacked here, if any.
        last=$(ls -d "$cache"/linux-image-* 2>/dev/null | sort | tail -n 1 || true)
        [ -n "$last" ] && [ -f "$last/vmlinux" ] && { echo "$last"; exit 0; }
        skip "apt-cache knows no linux-image-amd64 (run apt-get update)"
    fi
fi

target="$cache/$package"
if [ -f "$target/vmlinux" ] && [ -f "$target/.complete" ]; then
    echo "$target"
    exit 0
fi

work="$cache/.download.$$"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download "$package" >"$work/apt.log" 2>&1) ||
    skip "apt-get download $package failed: $(tail -n 1 "$work/apt.log")"
deb=$(ls "$work"/*.deb | head -n 1)

# Only the boot image and the module folders the guest loads from.
rm -rf "$target"
mkdir -p "$target"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$target" --wildcards \
    './boot/vmlinuz-*' './boot/config-*' \
    './lib/modules/*/kernel/drivers/usb/*' \
    './lib/modules/*/kernel/drivers/virtio/*' \
    './lib/modules/*/kernel/drivers/net/virtio_net.ko' \
    './lib/modules/*/kernel/drivers/net/net_failover.ko' \
    './lib/modules/*/kernel/net/core/failover.ko' \
    './lib/modules/*/modules.builtin' ||
    skip "cannot unpack $deb"

# The boot image is a bzImage whose payload is xz; the ELF image inside boots directly (PVH).
vmlinuz=$(ls "$target"/boot/vmlinuz-* | head -n 1)
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || skip "no xz payload in $vmlinuz"
tail -c +"$((offset + 1))" "$vmlinuz" | xz -dc --single-stream >"$target/vmlinux.tmp" 2>/dev/null || true
[ "$(head -c 4 "$target/vmlinux.tmp" | od -An -c | tr -d ' ')" = "177ELF" ] || skip "could not unpack the kernel image"
mv "$target/vmlinux.tmp" "$target/vmlinux"
touch "$target/.complete"
# Kernels of earlier package versions are not needed any more.
for old in "$cache"/linux-image-*; do
    [ "$old" = "$target" ] || rm -rf "$old"
done
echo "$target"

#!/bin/sh
# Builds the test guest's initramfs: busybox (static), the kernel modules of the USB/IP client
# (vhci-hcd and what it needs) and of the virtio network card, the guest scripts, and the given
# programs with the shared libraries they load, taken from this machine (the guest runs the
# same Debian userland). The archive is left uncompressed: unpacking costs nothing, while
# decompressing it under software emulation would cost seconds.
#
# usage: make-initramfs.sh OUTPUT KERNEL_DIR PROGRAM...
#   KERNEL_DIR as fetch-kernel.sh prints it. Programs land in /bin of the guest.
#   QVX_VM_GUEST_EXTRA may name a folder whose files are added to /guest (an `env` file there
#   is read by the guest's tests: the sanitizer options of a sanitizer build).
set -eu

[ $# -ge 2 ] || { echo "usage: make-initramfs.sh OUTPUT KERNEL_DIR PROGRAM..." >&2; exit 1; }
output=$1
kernel=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

busybox=${QVX_VM_BUSYBOX:-/bin/busybox}
[ -x "$busybox" ] || busybox=$(command -v busybox || true)
[ -n "$busybox" ] && [ -x "$busybox" ] || { echo "make-initramfs: no busybox (install busybox-static)" >&2; exit 77; }
if ldd "$busybox" >/dev/null 2>&1; then
    echo "make-initramfs: $busybox is not static (install busybox-static)" >&2
    exit 77
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/qvx-initramfs.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/sbin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/run" \
    "$root/var/run" "$root/etc" "$root/lib/modules" "$root/guest"
cp "$busybox" "$root/bin/busybox"
cp "$here/guest/init" "$root/init"
cp "$here"/guest/*.sh "$root/guest/" 2>/dev/null || true
if [ -n "${QVX_VM_GUEST_EXTRA:-}" ] && [ -d "$QVX_VM_GUEST_EXTRA" ]; then
    cp "$QVX_VM_GUEST_EXTRA"/* "$root/guest/" 2>/dev/null || true
fi
chmod +x "$root/init" "$root"/guest/* 2>/dev/null || true
echo "root:x:0:0:root:/:/bin/sh" >"$root/etc/passwd"

# --- Modules, with their dependencies, in load order -------------------------------------------
modules=$(ls -d "$kernel"/lib/modules/* | head -n 1)
[ -d "$modules/kernel" ] || { echo "make-initramfs: no modules in $kernel" >&2; exit 1; }
index="$root/.module-index"
find "$modules/kernel" -name '*.ko' | while read -r path; do
    name=$(basename "$path" .ko | tr - _)
    echo "$name $path"
done >"$index"

order="$root/lib/modules/load-order"
: >"$order"
add_module() {
    # dash and busybox sh both know `local`; the recursion needs it.
    local name path dep
    name=$(echo "$1" | tr - _)
    grep -qx "$name" "$order.names" 2>/dev/null && return 0
    path=$(awk -v n="$name" '$1 == n { print $2; exit }' "$index")
    if [ -z "$path" ]; then
        # Built into the kernel: nothing to load.
        grep -q "/$(echo "$name" | tr _ -)\.ko\$\|/$name\.ko\$" "$modules/modules.builtin" 2>/dev/null && return 0
        echo "make-initramfs: module $name not found" >&2
        exit 1
    fi
    for dep in $(tr '\0' '\n' <"$path" | sed -n 's/^depends=//p' | head -n 1 | tr , ' '); do
        add_module "$dep"
    done
    echo "$name" >>"$order.names"
    cp "$path" "$root/lib/modules/$name.ko"
    echo "$name.ko" >>"$order"
}
for m in virtio_pci virtio_net vhci_hcd; do add_module "$m"; done
rm -f "$order.names" "$index"

# --- Programs and their shared libraries -----------------------------------------------------
copy_with_path() {
    [ -e "$root$1" ] && return 0
    mkdir -p "$root$(dirname "$1")"
    cp -L "$1" "$root$1"
}
for program in "$@"; do
    [ -x "$program" ] || { echo "make-initramfs: $program is not a program" >&2; exit 1; }
    name=$(basename "$program")
    # Debug information makes no difference in the guest but would make the archive large.
    if command -v strip >/dev/null 2>&1; then
        strip -o "$root/bin/$name" "$program" 2>/dev/null || cp "$program" "$root/bin/$name"
    else
        cp "$program" "$root/bin/$name"
    fi
    for lib in $(ldd "$program" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p'); do
        copy_with_path "$lib"
    done
done
# The loader may be named through a link (/lib64 -> /usr/lib64 on merged-/usr systems).
if [ -e /lib64/ld-linux-x86-64.so.2 ] && [ ! -e "$root/lib64/ld-linux-x86-64.so.2" ]; then
    mkdir -p "$root/lib64"
    cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"
fi

mkdir -p "$(dirname "$output")"
(cd "$root" && find . | sort | "$busybox" cpio -o -H newc 2>/dev/null) >"$output.tmp"
mv "$output.tmp" "$output"

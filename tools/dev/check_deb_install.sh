#!/usr/bin/env bash
# check_deb_install.sh [options] QVX_DEB WORK_DIR
#
# Installs the Debian package (cpack -G DEB) into a clean Debian 12 root made by debootstrap and
# uses it as a desktop would: apt pulls the package's dependencies from the machine's own Debian
# mirror, the viewer and the recorder are started from their installed desktop entries under
# Xvfb, and the manual pages, the udev rule, the icons, qvxcam, the SANE backend (with the
# suggested sane-utils) and the purge are checked.
#
#   --no-install-recommends   install the package without its Recommends, which shows whether
#                             Depends alone holds everything the programs need to start
#   --new-base                make the minimal root anew instead of unpacking the one kept in
#                             WORK_DIR (bookworm-minbase.tar)
#   --keep                    leave the root in WORK_DIR/root for a look after the run
#
# Needs root (debootstrap, chroot, mounts), debootstrap and the network mirror named in the
# machine's apt sources (read at run time; QVX_DEBIAN_MIRROR overrides it); it takes minutes,
# so it is no part of the test command. Exits 0 when every check passed, 1 on the first failed
# one, 2 on a wrong command line and 77 when root or debootstrap is missing. WORK_DIR keeps the
# log of every step (logs/), the packages the install pulled in (pulled-in.txt) and the
# screenshots (screens/).

# shellcheck disable=SC2016 # dpkg-query's formats such as '${Package}' are its own, not the shell's
set -euo pipefail

me=check_deb_install
usage() {
    sed -n '2,/^$/{/^$/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}" >&2
    exit 2
}

recommends=()
new_base=0
keep=0
args=()
while (($#)); do
    case "$1" in
        --no-install-recommends) recommends=(--no-install-recommends) ;;
        --new-base) new_base=1 ;;
        --keep) keep=1 ;;
        -h | --help) usage ;;
        -*) echo "$me: unknown option $1" >&2; usage ;;
        *) args+=("$1") ;;
    esac
    shift
done
((${#args[@]} == 2)) || usage
deb=${args[0]}
work=${args[1]}

if [[ $(id -u) -ne 0 ]]; then
    echo "$me: needs root (debootstrap, chroot and mounts); skipped" >&2
    exit 77
fi
if ! command -v debootstrap >/dev/null; then
    echo "$me: debootstrap is missing (apt-get install debootstrap); skipped" >&2
    exit 77
fi
[[ -f "$deb" ]] || { echo "$me: no package file $deb" >&2; exit 2; }
deb=$(realpath "$deb")
mkdir -p "$work"
work=$(realpath "$work")
# The script empties parts of WORK_DIR: it takes only a new or empty folder, or one it made.
marker=$work/.qvx-check-deb-install
if [[ ! -e "$marker" ]]; then
    [[ -z "$(ls -A "$work")" ]] ||
        { echo "$me: $work holds files of its own; name a new or empty folder" >&2; exit 2; }
    touch "$marker"
fi
root=$work/root
logs=$work/logs
screens=$work/screens
base_tar=$work/bookworm-minbase.tar

step() { printf '%s: [%4ds] %s\n' "$me" "$SECONDS" "$*"; }
fail() {
    printf '%s: FAILED: %s\n' "$me" "$*" >&2
    exit 1
}
# run_logged NAME COMMAND...: the command's output goes to logs/NAME.log, and its tail is shown
# when it fails.
run_logged() {
    local name=$1
    shift
    if ! "$@" >"$logs/$name.log" 2>&1; then
        tail -n 30 "$logs/$name.log" >&2
        fail "$name failed; the whole log is $logs/$name.log"
    fi
}

# --- the mirror, from the machine's apt sources -------------------------------------------------

# Prints "URI SUITE" for every enabled deb source of the one-line lists and the deb822 files.
apt_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$file" ]] || continue
        awk '$1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
                print $i, $(i + 1)
            }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$file" ]] || continue
        awk 'function flush(  n, m, u, s, us, ss) {
                if (f["types"] ~ /(^| )deb( |$)/ && f["enabled"] !~ /^ *no *$/) {
                    n = split(f["uris"], us, " "); m = split(f["suites"], ss, " ")
                    for (u = 1; u <= n; u++) for (s = 1; s <= m; s++) print us[u], ss[s]
                }
                delete f; key = ""
            }
            /^#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { if (key != "") f[key] = f[key] " " $0; next }
            {
                key = tolower(substr($0, 1, index($0, ":") - 1))
                f[key] = substr($0, index($0, ":") + 1)
            }
            END { flush() }' "$file"
    done
}
# uri_for SUITE: the first source's URI for that suite, empty when none names it.
uri_for() { apt_sources | awk -v suite="$1" '$2 == suite { print $1; exit }'; }

mirror=${QVX_DEBIAN_MIRROR:-$(uri_for bookworm)}
[[ -n "$mirror" ]] || fail "no apt source of this machine names the suite bookworm; set QVX_DEBIAN_MIRROR to a Debian mirror"
updates=$(uri_for bookworm-updates)
security=$(uri_for bookworm-security)

# --- mounts and clean-up --------------------------------------------------------------------------

mounts=()
# Whether anything is mounted at or below the root.
mounted_under_root() { awk -v root="$root" '$2 == root || index($2, root "/") == 1 { found = 1 }
    END { exit !found }' /proc/mounts; }
mount_in_root() { # mount_in_root TARGET MOUNT-ARGS...
    local target=$root$1
    shift
    mount "$@" "$target"
    mounts+=("$target")
}
# Ends what the checks left running in the root (an Xvfb, a program), then unmounts in reverse.
cleanup() {
    local status=$? pid i
    trap - EXIT INT TERM
    if [[ -d "$root" ]]; then
        for pid in /proc/[0-9]*; do
            [[ "$(readlink "$pid/root" 2>/dev/null)" == "$root" ]] && kill -KILL "${pid#/proc/}" 2>/dev/null
        done
    fi
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
    done
    if ((keep == 0)) && [[ -d "$root" ]] && ! mounted_under_root; then
        rm -rf "$root"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# in_root COMMAND...: runs a command in the root with a plain environment.
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
        LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}

# --- a fresh root ---------------------------------------------------------------------------------

rm -rf "$logs" "$screens"
mkdir -p "$logs" "$screens"
if mounted_under_root; then
    fail "something is still mounted under $root; unmount it first"
fi
rm -rf "$root"

if ((new_base)) || [[ ! -f "$base_tar" ]]; then
    step "making a minimal Debian 12 root with debootstrap"
    rm -rf "$work/debootstrap"
    run_logged debootstrap debootstrap --variant=minbase bookworm "$work/debootstrap" "$mirror"
    tar -C "$work/debootstrap" -cf "$base_tar.part" .
    mv "$base_tar.part" "$base_tar"
    rm -rf "$work/debootstrap"
else
    step "unpacking the minimal root kept in $base_tar (--new-base makes it anew)"
fi
mkdir "$root"
tar -C "$root" -xf "$base_tar"

{
    echo "deb $mirror bookworm main"
    [[ -z "$updates" ]] || echo "deb $updates bookworm-updates main"
    [[ -z "$security" ]] || echo "deb $security bookworm-security main"
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts in the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

mount_in_root /proc -t proc proc
mount_in_root /sys -t sysfs sysfs
# A /dev of its own with the usual nodes: the root sees no device of this machine.
mount_in_root /dev -t tmpfs -o mode=755,nosuid dev
for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount_in_root "/dev/$node" --bind "/dev/$node"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount_in_root /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts
ln -s pts/ptmx "$root/dev/ptmx"
mount_in_root /dev/shm -t tmpfs -o mode=1777,nosuid,nodev shm
ln -s /proc/self/fd "$root/dev/fd"

# --- the package ----------------------------------------------------------------------------------

step "installing $(basename "$deb") with apt-get ${recommends[*]}"
run_logged apt-update in_root apt-get update
in_root dpkg-query -W -f '${Package}\n' | sort >"$logs/before.txt"
cp "$deb" "$root/tmp/"
run_logged install in_root apt-get install -y "${recommends[@]}" "/tmp/$(basename "$deb")"
in_root dpkg-query -W -f '${Package}\n' | sort >"$logs/after.txt"
comm -13 "$logs/before.txt" "$logs/after.txt" >"$work/pulled-in.txt"
rm "$logs/before.txt" "$logs/after.txt"
step "the install pulled in $(grep -cvx qvx "$work/pulled-in.txt") packages besides qvx (pulled-in.txt)"
[[ "$(in_root dpkg-query -W -f '${Status}' qvx)" == "install ok installed" ]] ||
    fail "qvx is not installed after apt-get install"
audit=$(in_root dpkg --audit)
[[ -z "$audit" ]] || fail "dpkg --audit reports: $audit"

# --- the installed files --------------------------------------------------------------------------

step "checking the dialogs' font, the udev rule, the icons and qvxcam"
# The dialogs are laid out for Arial's metrics.
arial=$(in_root fc-match -f '%{family}' Arial)
case "$arial" in
    "Liberation Sans"* | Arimo* | Arial*) ;;
    *) fail "Arial resolves to $arial, whose metrics cut the dialogs' labels" ;;
esac
rule=$root/usr/lib/udev/rules.d/60-qvx-camera.rules
[[ -f "$rule" ]] || fail "no udev rule in /usr/lib/udev/rules.d (60-qvx-camera.rules)"
rule_lines=$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$rule")
ids=$(printf '%s\n' "$rule_lines" | grep -o -e 'idVendor}=="[^"]*"' -e 'idProduct}=="[^"]*"' |
    sed 's/.*=="\(.*\)"/\1/' | paste -sd: -)
[[ "$(printf '%s\n' "$rule_lines" | wc -l)" == 1 && "$ids" == "04b4:1004" ]] ||
    fail "the udev rule must grant 04b4:1004 alone; its rules name $ids: $rule_lines"
entries=(org.qvx.qvxview org.qvx.qvxavicap)
for id in "${entries[@]}"; do
    entry=$root/usr/share/applications/$id.desktop
    [[ -f "$entry" ]] || fail "no desktop entry /usr/share/applications/$id.desktop"
    grep -qx "Icon=$id" "$entry" || fail "$id.desktop does not name the icon $id"
    for size in 16 22 24 32 48 64 128 256; do
        icon=/usr/share/icons/hicolor/${size}x$size/apps/$id.png
        [[ -s "$root$icon" ]] || fail "no icon $icon"
    done
    [[ -s "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" ]] ||
        fail "no icon /usr/share/icons/hicolor/scalable/apps/$id.svg"
done
version=$(in_root dpkg-query -W -f '${Version}' qvx)
reply=$(in_root qvxcam --version) || fail "qvxcam --version exited with status $?"
[[ "$reply" == *"$version"* ]] || fail "qvxcam --version says '$reply', the package is $version"

# --- what the checks use: an X server, the X tools and man ----------------------------------------

step "installing xvfb, xauth, x11-utils, xdotool, x11-apps and man-db for the checks"
run_logged tools in_root apt-get install -y --no-install-recommends xvfb xauth x11-utils xdotool \
    x11-apps man-db

step "checking the manual pages with man"
for page in qvxview qvxavicap qvxcam qvx-usbip-camera sane-qvx; do
    if ! text=$(in_root env MANWIDTH=80 man --warnings -P cat "$page" 2>"$logs/man-$page.err"); then
        fail "man $page failed: $(cat "$logs/man-$page.err")"
    fi
    [[ ! -s "$logs/man-$page.err" ]] || fail "man $page warns: $(cat "$logs/man-$page.err")"
    grep -q "^NAME" <<<"$text" || fail "man $page shows no NAME section"
    printf '%s\n' "$text" >"$logs/man-$page.txt"
done

# --- the programs, started from their desktop entries ---------------------------------------------

# Run by a user of the desktop, as a desktop session would: its own home and runtime folder.
in_root useradd --create-home --user-group desk
desk_uid=$(in_root id -u desk)
mkdir -p "$root/run/user/$desk_uid"
in_root chown desk:desk "/run/user/$desk_uid"
chmod 700 "$root/run/user/$desk_uid"

# A display number that no X server of this machine holds: X clients try the abstract socket
# first, which a chroot does not separate, so a taken number would reach the machine's server.
display=140
while [[ -e /tmp/.X$display-lock ]] || grep -q "@/tmp/.X11-unix/X$display\$" /proc/net/unix; do
    display=$((display + 1))
done

mkdir -p "$root/tmp/qvx-check"
# desktop_run.sh ENTRY CASE WINDOW_NAME X Y runs the Exec line of ENTRY (the desktop file's path)
# under the X server with QVX_CAMERA as the case wants it:
#   window    the simulated camera: the window WINDOW_NAME (a regular expression of its title)
#             of the entry's StartupWMClass must appear and the program keep running; a click
#             on its Exit key at X,Y (window coordinates) must end it with status 0.
#   nocamera  no camera at all: the box "Error (AHL00001)" must appear; answered with Return,
#             the program must end with status 2 and the box's text on standard error.
# Screenshots go to /tmp/qvx-check/NAME-CASE.xwd, the window tree to NAME-CASE.tree.
cat >"$root/tmp/qvx-check/desktop_run.sh" <<'INNER'
#!/bin/bash
set -euo pipefail
entry=$1 case=$2 window_name=$3 x=$4 y=$5
name=$(basename "$entry" .desktop)
out=/tmp/qvx-check/$name-$case
fail() {
    echo "$name ($case): $*" >&2
    [[ -s $out.err ]] && { echo "its standard error:" >&2; cat "$out.err" >&2; }
    exit 1
}
# The key of the [Desktop Entry] group.
entry_key() { awk -v key="$1" '/^\[/ { group = $0 } group == "[Desktop Entry]" &&
    index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$entry"; }
exec_line=$(entry_key Exec)
wm_class=$(entry_key StartupWMClass)
[[ -n $exec_line ]] || fail "no Exec line"
[[ $exec_line != *[\"\'\\]* ]] || fail "a quoted Exec line is beyond this check: $exec_line"
# No file or URL is passed: the field codes go, %% is a percent sign.
exec_line=$(sed -e 's/%[fFuUdDnNvmick]//g' -e 's/%%/%/g' <<<"$exec_line")
read -ra command <<<"$exec_line"
echo "$name ($case): Exec=${command[*]}"

wait_for_window() { # wait_for_window NAME_REGEX: prints the id of the first visible one
    timeout 60 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}
wait_for_end() { # wait_for_end PID: the program's exit status, 124 when it runs on
    timeout 30 tail --pid="$1" -f /dev/null || return 124
    local status=0
    wait "$1" || status=$?
    return "$status"
}

case $case in
    window) export QVX_CAMERA=sim ;;
    nocamera) unset QVX_CAMERA ;;
    *) fail "unknown case" ;;
esac
"${command[@]}" >"$out.out" 2>"$out.err" &
pid=$!
status=0
if [[ $case == window ]]; then
    window=$(wait_for_window "$window_name") || true
    [[ -n $window ]] || fail "no window named '$window_name' in 60 s"
    kill -0 "$pid" 2>/dev/null || fail "the program ended after its window appeared"
    classes=$(xprop -id "$window" WM_CLASS)
    [[ $classes == *"\"$wm_class\""* ]] || fail "StartupWMClass=$wm_class, the window has $classes"
    xwininfo -root -tree >"$out.tree"
    xwd -root -silent >"$out.xwd"
    xdotool mousemove --sync --window "$window" "$x" "$y" click 1
    wait_for_end "$pid" || status=$?
    [[ $status == 0 ]] || fail "its Exit key ended it with status $status (0 expected)"
else
    window=$(wait_for_window '^Error \(AHL00001\)$') || true
    [[ -n $window ]] || fail "no box 'Error (AHL00001)' in 60 s"
    xwininfo -root -tree >"$out.tree"
    xwd -root -silent >"$out.xwd"
    xdotool windowfocus --sync "$window" key Return
    wait_for_end "$pid" || status=$?
    [[ $status == 2 ]] || fail "ended with status $status after the box (2 expected)"
    grep -q 'Error (AHL00001)' "$out.err" || fail "the box's text is not on standard error"
fi
echo "$name ($case): status $status; standard error:"
sed 's/^/    /' "$out.err"
INNER
chmod 755 "$root/tmp/qvx-check/desktop_run.sh"
chown -R "$desk_uid" "$root/tmp/qvx-check"

# Each row: the desktop entry, the case, the main window's title, its Exit key's middle in the
# window (the viewer's Exit key sits at 494,461 60x44 in its client area inside a one-pixel
# border, the recorder's at 430,424 78x28 in its dialog).
runs=(
    "org.qvx.qvxview window ^QVX.View.Panel 524 483"
    "org.qvx.qvxview nocamera - 0 0"
    "org.qvx.qvxavicap window ^QVX.AVI.Capture$ 469 438"
)
for run in "${runs[@]}"; do
    read -r id case window_name x y <<<"$run"
    step "starting $id from its desktop entry ($case)"
    if ! in_root runuser -u desk -- env HOME=/home/desk XDG_RUNTIME_DIR="/run/user/$desk_uid" \
        xvfb-run -n "$display" -s "-nolisten tcp -screen 0 1280x1024x24" \
        /tmp/qvx-check/desktop_run.sh "/usr/share/applications/$id.desktop" "$case" \
        "$window_name" "$x" "$y" >"$logs/$id-$case.log" 2>&1; then
        cat "$logs/$id-$case.log" >&2
        fail "$id ($case)"
    fi
    sed 's/^/    /' "$logs/$id-$case.log"
    cp "$root/tmp/qvx-check/$id-$case".{tree,err} "$logs/"
    shot=$root/tmp/qvx-check/$id-$case.xwd
    if command -v ffmpeg >/dev/null; then
        ffmpeg -loglevel error -y -i "$shot" "$screens/$id-$case.png"
    else
        cp "$shot" "$screens/"
    fi
done

# --- the SANE backend, with the suggested scanning tools ------------------------------------------

step "installing sane-utils (suggested) and scanning the simulated camera"
run_logged sane-utils in_root apt-get install -y --no-install-recommends sane-utils
devices=$(in_root env QVX_CAMERA=sim scanimage -L 2>"$logs/scanimage-L.err") ||
    fail "scanimage -L failed: $(cat "$logs/scanimage-L.err")"
grep -q "qvx:sim" <<<"$devices" || fail "scanimage -L does not list qvx:sim: $devices"
in_root env QVX_CAMERA=sim scanimage -d qvx:sim --format=png -o /tmp/qvx-check/scan.png \
    2>"$logs/scanimage.err" || fail "scanimage -d qvx:sim failed: $(cat "$logs/scanimage.err")"
[[ "$(head -c 8 "$root/tmp/qvx-check/scan.png" | od -An -tx1 | tr -d ' ')" == 89504e470d0a1a0a ]] ||
    fail "scanimage wrote no PNG file"
cp "$root/tmp/qvx-check/scan.png" "$screens/sane-qvx-scan.png"

# --- removal --------------------------------------------------------------------------------------

step "purging the package"
in_root dpkg-query -L qvx >"$logs/qvx-files.txt"
run_logged purge in_root apt-get purge -y qvx
left=()
while read -r path; do
    [[ -e "$root$path" || -L "$root$path" ]] || continue
    [[ -d "$root$path" && ! -L "$root$path" ]] && continue # folders other packages share
    left+=("$path")
done <"$logs/qvx-files.txt"
for folder in /usr/lib/twain/qvx /usr/share/doc/qvx; do
    [[ ! -e "$root$folder" ]] || left+=("$folder")
done
rm "$logs/qvx-files.txt"
((${#left[@]} == 0)) || fail "the purge left ${left[*]}"

step "all checks passed: $(basename "$deb") installs on Debian 12 and its programs start"

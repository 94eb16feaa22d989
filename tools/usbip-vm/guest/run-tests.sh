#!/bin/sh
# The tests the guest runs on its own, through the kernel and libusb: the camera tool against
# cameras imported from the host, then the link tests, then the throughput figures. Each step
# prints "@@QVX result NAME PASS|FAIL" for the harness; everything else is there for the log.
HOST=10.0.2.100
# A sanitizer build brings its options along.
[ -f /guest/env ] && . /guest/env

mark() { echo "@@QVX $*"; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }

# The sysfs folder of the configured camera, or nothing.
camera_dir() {
    for d in /sys/bus/usb/devices/*; do
        [ "$(cat "$d/idVendor" 2>/dev/null)" = 04b4 ] || continue
        [ "$(cat "$d/idProduct" 2>/dev/null)" = 1004 ] || continue
        [ "$(cat "$d/bConfigurationValue" 2>/dev/null)" = 1 ] || continue
        echo "$d"
        return 0
    done
    return 1
}

# Waits until the kernel has configured the imported camera.
wait_configured() {
    i=0
    while ! camera_dir >/dev/null; do
        i=$((i + 1))
        [ $i -gt 300 ] && return 1
        sleep 0.05
    done
    mark "attached port $1 in $(echo "$(uptime_s) $started" | awk '{ printf "%.2f", $1 - $2 }') s"
}

# Another camera still attached would be the one the tool opens.
none_attached() {
    camera_dir >/dev/null || return 0
    echo "a camera of an earlier step is still attached: $(camera_dir)"
    return 1
}

# attach PORT: imports the camera forwarded on PORT with our own importer.
attach() {
    none_attached || return 1
    started=$(uptime_s)
    vhci_port=$(qvx-usbip-attach attach "$HOST:$1") || return 1
    wait_configured "$1"
}

# attach_usbip PORT: the same with the usbip tool, as a desktop user does it.
attach_usbip() {
    none_attached || return 1
    started=$(uptime_s)
    usbip --tcp-port "$1" attach -r "$HOST" -b 1-1 || return 1
    wait_configured "$1" || return 1
    # The port in use (state 6) is the only one not free (state 4).
    vhci_port=$(awk '$1 == "hs" && $3 != "004" { print $2 + 0; exit }' /sys/devices/platform/vhci_hcd.0/status)
}

detach() {
    camera_dir >/dev/null && qvx-usbip-attach detach "$vhci_port"
    i=0
    while camera_dir >/dev/null && [ $i -lt 200 ]; do
        i=$((i + 1))
        sleep 0.05
    done
}

# step NAME EXPECTED_STATUS PATTERN... -- COMMAND: runs COMMAND, passes when its exit status is
# EXPECTED_STATUS and its output (standard output and error) holds every PATTERN.
step() {
    name=$1
    want=$2
    shift 2
    : >/tmp/patterns
    while [ "$1" != "--" ]; do
        echo "$1" >>/tmp/patterns
        shift
    done
    shift
    out=$("$@" 2>&1)
    status=$?
    printf '%s\n' "$out" | sed "s/^/[$name] /"
    verdict=PASS
    if [ "$status" -ne "$want" ]; then
        verdict=FAIL
        echo "[$name] exit status $status, expected $want"
    fi
    while IFS= read -r p; do
        if ! printf '%s\n' "$out" | grep -q -- "$p"; then
            verdict=FAIL
            echo "[$name] missing: $p"
        fi
    done </tmp/patterns
    mark "result $name $verdict"
}

export QVX_USB_ID=04b4:1004

attached=0
if command -v usbip >/dev/null 2>&1; then
    if attach_usbip 3240; then
        attached=1
        mark "result usbip_attach PASS"
    else
        mark "result usbip_attach FAIL"
    fi
else
    mark "result usbip_attach SKIP"
    attach 3240 && attached=1
fi
if [ $attached = 1 ]; then
    step tool_status 0 "bus: USB 2.0 high speed" "camera state: 618" "image state: 628" "memory functions: on" \
        -- qvxcam --camera usb status
    step tool_query 0 "^69800000" -- qvxcam --camera usb query 00690000
    step tool_zoom 0 "zoom: 0 -> [1-9]" -- qvxcam --camera usb zoom tele 300
    step tool_send 0 -- qvxcam --camera usb send 00030005
    step tool_lamp 0 "lamp on" -- qvxcam --camera usb status
    detach
else
    mark "result tool_status FAIL"
fi

if attach 3241; then
    step tool_full_speed 0 "bus: USB 1.1 full speed" "camera state: 618" -- qvxcam --camera usb status
    detach
else
    mark "result tool_full_speed FAIL"
fi

# The camera's server is killed while the tool holds the zoom: the stop command fails with the
# link's message and the tool ends with the link-failure status, without hanging.
zoom_while_killed() {
    qvxcam --camera usb zoom tele 8000 >/tmp/zoom.out 2>&1 &
    tool=$!
    # Once the tool has the camera open it soon sits in the zoom's hold; pull the cable then.
    i=0
    while [ $i -lt 400 ] && ! ls -l "/proc/$tool/fd" 2>/dev/null | grep -q /dev/bus/usb; do
        i=$((i + 1))
        sleep 0.05
    done
    sleep 1
    # Straight to the console: this function runs with its output captured.
    mark "kill tool_unplug" >/dev/console
    (sleep 30 && kill "$tool" 2>/dev/null) &
    guard=$!
    wait "$tool"
    status=$?
    kill "$guard" 2>/dev/null
    cat /tmp/zoom.out
    return $status
}
if attach 3242; then
    step tool_unplug 3 "Error (AEP0000" -- zoom_while_killed
    detach
else
    mark "result tool_unplug FAIL"
fi

mark "link tests at $(uptime_s)"
qvx-usbip-guest-test --gtest_color=no
mark "result guest_link_test $([ $? -eq 0 ] && echo PASS || echo FAIL)"
qvx-usbip-guest-test --bench

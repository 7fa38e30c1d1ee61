#!/usr/bin/env bash
# The device options dialog in the Standalone app on a virtual display, driven with xdotool like a
# user: attach the virtual pedal from the menu ("Select Device" > KVO-0001 > "Audio" > "Stereo"),
# see the status line read "Audio : Stereo"; the uncalibrated pedal brings up "Device Options" with
# "Done" disabled; "Calibrate" enables it; "Done" closes the dialog; "About Hardware" >
# "Device Options..." opens it again, and "Calibrate" enables "Done" again. Pictures are compared
# with the editor's references. Usage: dialog-window-test.sh BUILD_DIR. Exit 77 when a tool or the
# app is missing.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
references="$here/reference"
app="$build/Vellicor_artefacts/Release/Standalone/Vellicor"

for tool in xvfb-run xdotool xwininfo import compare convert; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$app" ] || { echo "SKIP: build the Standalone target first"; exit 77; }

if [ -z "${VELLICOR_DIALOG_WINDOW_INNER:-}" ]; then
    export VELLICOR_DIALOG_WINDOW_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME"
export VELLICOR_VIRTUAL_PEDALS=1
failures=0
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    wait 2>/dev/null
    if [ "$failures" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "the app's output (last lines):"
        tail -n 20 "$work/standalone.log"
        echo "pictures kept in $work"
    fi
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$app" >"$work/standalone.log" 2>&1 &
app_pid=$!
wid=""
for _ in $(seq 1 60); do
    wid=$(xdotool search --name '^Vellicor$' 2>/dev/null | tail -1)
    [ -n "$wid" ] && break
    sleep 0.5
done
[ -n "$wid" ] || { fail "the Standalone app showed no window"; exit 1; }

x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{print $4}')
y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/{print $4}')
w=$(xwininfo -id "$wid" | awk '/Width:/{print $2}')
h=$(xwininfo -id "$wid" | awk '/Height:/{print $2}')
# The editor is the bottom 480 x 540 of the window (the app puts its bars above it).
ex=$((x + (w - 480) / 2))
ey=$((y + h - 540 - (w - 480) / 2))

# click X Y (editor coordinates) then wait
click() {
    xdotool mousemove "$((ex + $1))" "$((ey + $2))" click 1
    sleep "${3:-1.2}"
}
# shot NAME: the editor area
shot() {
    import -window root "$work/$1-screen.png"
    convert "$work/$1-screen.png" -crop "480x540+$ex+$ey" +repage "$work/$1.png"
}
# differing PICTURE REFERENCE GEOMETRY [DARKEN]: pixels of an area that differ by more than 10 %
# (DARKEN: the reference as seen through the dialogs' glass, black at alpha 0x4C)
differing() {
    local darken="${4:-1}"
    convert "$2" -crop "$3" +repage -evaluate multiply "$darken" "$work/ref-area.png"
    convert "$1" -crop "$3" +repage "$work/area.png"
    compare -metric AE -fuzz 10% "$work/area.png" "$work/ref-area.png" null: 2>&1
}
small() { [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -le "$2" ]; }

status_area="170x28+155+8"
done_area="120x26+246+449"
title_area="200x30+140+66"

# Wait until the app answers: the editor drawn as the unconnected reference (a fresh machine's first
# start can keep the message thread busy for seconds, and a menu clicked meanwhile follows the mouse
# to the wrong row).
ready=""
for _ in $(seq 1 40); do
    shot start
    ready=$(differing "$work/start.png" "$references/not-connected.png" "480x540+0+0")
    small "$ready" 500 && break
    sleep 0.5
done
echo "start: $ready pixels differ from the unconnected editor"
small "$ready" 500 || fail "the editor does not look like the unconnected reference"

# menu_opens: click the menu button and wait until the menu covers the area below it.
menu_area="160x90+314+34"
menu_opens() {
    local changed
    shot closed-menu
    xdotool mousemove "$((ex + 458))" "$((ey + 21))" click 1
    for _ in $(seq 1 20); do
        sleep 0.25
        shot menu
        changed=$(differing "$work/menu.png" "$work/closed-menu.png" "$menu_area")
        [[ "$changed" =~ ^[0-9]+$ ]] && [ "$changed" -ge 2000 ] && { sleep 0.5; return 0; }
    done
    return 1
}
# attached_reads_stereo: the status line reads "Audio : Stereo", plain or under a dialog's glass.
attached_reads_stereo() {
    shot attached
    plain=$(differing "$work/attached.png" "$references/audio-stereo.png" "$status_area")
    glass=$(differing "$work/attached.png" "$references/audio-stereo.png" "$status_area" 0.702)
    small "$plain" 20 || small "$glass" 20
}

plain=""
glass=""
last=""
# Select Device > KVO-0001's Audio > Stereo (the rows where the menus open on this editor). A step
# that did not take (the menu did not open, or the status line never changed) is tried again once
# the menus are closed; a late attach is waited for first, so that a second try cannot undo it.
for attempt in 1 2 3; do
    if menu_opens; then
        click 360 47
        click 240 74
        click 160 74 0.5
        for _ in $(seq 1 10); do
            attached_reads_stereo && break 2
            sleep 1
        done
    fi
    echo "attempt $attempt: not attached yet (status line $plain / $glass pixels differ)"
    xdotool key Escape
    sleep 0.3
    xdotool key Escape
    sleep 1
done
echo "status line: $plain / $glass pixels differ from 'Audio : Stereo' (plain / under the glass)"
small "$plain" 20 || small "$glass" 20 || fail "the status line does not read 'Audio : Stereo'"

# The pedal is not calibrated: the one-time prompt (a 2 s timer, once the pedal streams) shows the
# dialog with "Done" disabled.
for _ in $(seq 1 10); do
    title=$(differing "$work/attached.png" "$references/dialog-device-options.png" "$title_area")
    small "$title" 20 && break
    sleep 1
    shot attached
done
done_before=$(differing "$work/attached.png" "$references/dialog-device-options.png" "$done_area")
echo "prompt: title $title, Done $done_before pixels differ from the enabled dialog"
small "$title" 20 || fail "no 'Device Options' dialog after attaching an uncalibrated pedal"
small "$done_before" 100 && fail "'Done' is enabled before calibrating"

# settles NAME AREA LIMIT like|unlike: shoots NAME until AREA differs from the dialog's reference
# by at most LIMIT pixels (like) or more (unlike), for up to 5 s; the last count is in $last.
settles() {
    for _ in $(seq 1 10); do
        shot "$1"
        last=$(differing "$work/$1.png" "$references/dialog-device-options.png" "$2")
        if small "$last" "$3"; then [ "$4" = like ] && return 0; else [ "$4" = unlike ] && return 0; fi
        sleep 0.5
    done
    return 1
}

click 174 462 0.2
settles calibrated "$done_area" 20 like
echo "after Calibrate: Done $last pixels differ from the enabled button"
small "$last" 20 || fail "'Done' is not enabled after Calibrate"

# Done closes it; About Hardware > Device Options... opens it again.
click 306 462 0.2
settles closed "$title_area" 20 unlike || fail "'Done' did not close the dialog"
menu_opens || fail "the menu did not open"
click 370 74
click 133 156 0.2
settles reopened "$title_area" 20 like
title=$last
done_before=$(differing "$work/reopened.png" "$references/dialog-device-options.png" "$done_area")
echo "from the menu: title $title, Done $done_before pixels differ from the enabled dialog"
small "$title" 20 || fail "'Device Options...' did not open the dialog"
small "$done_before" 100 && fail "'Done' is enabled before calibrating"
click 174 462 0.2
settles recalibrated "$done_area" 20 like || fail "'Done' is not enabled after Calibrate"

[ "$failures" -eq 0 ] && echo "PASS" || exit 1

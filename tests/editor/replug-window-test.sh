#!/usr/bin/env bash
# Device Options across an unplug, in the Standalone app on a virtual display, driven with xdotool
# like a user: attach the virtual pedal from the menu, open "Device Options" from the menu, type an
# extra latency (the choice must reach the pedal's settings file). The pedal then unplugs itself
# and is plugged back (its unplug= and replug= options): the open dialog must say the pedal is gone
# and offer "Done" (no orphan: the old pedal's tree is edited no more), "Done" must close it; after
# attaching again the dialog must show the figure typed before the unplug, and a new figure must
# reach the replugged pedal's file (no lost choice). Usage: replug-window-test.sh BUILD_DIR.
# Exit 77 when a tool or the app is missing.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
references="$here/reference"
app="$build/Vellicor_artefacts/Release/Standalone/Vellicor"

for tool in xvfb-run xdotool xwininfo import compare convert; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$app" ] || { echo "SKIP: build the Standalone target first"; exit 77; }

if [ -z "${VELLICOR_REPLUG_WINDOW_INNER:-}" ]; then
    export VELLICOR_REPLUG_WINDOW_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work="$(mktemp -d)"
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
now_ms() { echo $(($(date +%s%N) / 1000000)); }

status_area="170x28+155+8"
done_area="120x26+246+449"
title_area="200x30+140+66"
message_area="320x40+80+104"
# The figure's three digits, inside the field's outline (which shows focus) and left of where the
# caret stands after typing them (it blinks, and the dialog opened again has no caret there).
latency_field="22x14+266+212"
menu_area="160x90+314+34"

# click X Y (editor coordinates) [WAIT]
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
    convert "$2" -crop "$3" +repage -evaluate multiply "${4:-1}" "$work/ref-area.png"
    convert "$1" -crop "$3" +repage "$work/area.png"
    compare -metric AE -fuzz 10% "$work/area.png" "$work/ref-area.png" null: 2>&1
}
small() { [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -le "$2" ]; }
# until_shot NAME SECONDS CONDITION...: shoots NAME every 0.5 s until CONDITION holds
until_shot() {
    local name="$1" tries=$(($2 * 2))
    shift 2
    for _ in $(seq 1 "$tries"); do
        shot "$name"
        "$@" && return 0
        sleep 0.5
    done
    return 1
}
area_like() { small "$(differing "$work/$1.png" "$2" "$3" "${5:-1}")" "$4"; }
area_unlike() { ! area_like "$@"; }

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
reads_stereo() { area_like attached "$references/audio-stereo.png" "$status_area" 20; }
# the status line reads "Not Connected", plain or under a dialog's glass
reads_not_connected() {
    area_like gone "$references/not-connected.png" "$status_area" 20 \
        || area_like gone "$references/not-connected.png" "$status_area" 20 0.702
}
# attach: Select Device > KVO-0001 > Audio > Stereo, tried again while it did not take
attach() {
    for _ in 1 2 3; do
        if menu_opens; then
            click 360 47
            click 240 74
            click 160 74 0.5
            until_shot attached 10 reads_stereo && return 0
        fi
        xdotool key Escape
        sleep 0.3
        xdotool key Escape
        sleep 1
    done
    return 1
}
dialog_shown() { area_like "$1" "$references/dialog-device-options.png" "$title_area" 20; }
# open_options: About Hardware > Device Options...
open_options() {
    menu_opens || return 1
    click 370 74
    click 133 156 0.2
    until_shot options 5 dialog_shown options
}
# type_latency FIGURE: into the extra-latency field, ended with Enter
type_latency() {
    click 310 219 0.3
    xdotool key ctrl+a
    xdotool type --delay 80 "$1"
    xdotool key Return
    sleep 0.5
}
settings_file() { echo "$HOME/.config/Audio/Presets/Quorrel-Vantix/Vellicor/KVO-0001-settings.xml"; }
# file_says FIGURE: the pedal's settings file holds that extra latency (it is written within a tick)
file_says() {
    for _ in $(seq 1 20); do
        grep -q "extraLatency=\"$1\"" "$(settings_file)" 2>/dev/null && return 0
        sleep 0.25
    done
    return 1
}

# run UNPLUG_MS: one run; returns 2 when the pedal left before the dialog was set up (a slow machine)
run() {
    local unplug_ms="$1" replug_ms=2500 started
    export HOME="$work/home-$unplug_ms"
    mkdir -p "$(dirname "$(settings_file)")"
    # A calibrated pedal: no one-time prompt, "Done" enabled from the start.
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<DEVICE extraLatency="100"/>\n' >"$(settings_file)"

    started=$(now_ms)
    VELLICOR_VIRTUAL_PEDALS="KVO-0001:unplug=$unplug_ms:replug=$replug_ms" "$app" >"$work/standalone.log" 2>&1 &
    app_pid=$!
    wid=""
    for _ in $(seq 1 60); do
        wid=$(xdotool search --name '^Vellicor$' 2>/dev/null | tail -1)
        [ -n "$wid" ] && break
        sleep 0.5
    done
    [ -n "$wid" ] || { fail "the Standalone app showed no window"; return 1; }
    x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{print $4}')
    y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/{print $4}')
    w=$(xwininfo -id "$wid" | awk '/Width:/{print $2}')
    h=$(xwininfo -id "$wid" | awk '/Height:/{print $2}')
    # The editor is the bottom 480 x 540 of the window (the app puts its bars above it).
    ex=$((x + (w - 480) / 2))
    ey=$((y + h - 540 - (w - 480) / 2))
    # The app answers once the editor is drawn as the unconnected reference.
    until_shot start 20 area_like start "$references/not-connected.png" "480x540+0+0" 500 \
        || { fail "the editor does not look like the unconnected reference"; return 1; }

    attach || { fail "the status line never read 'Audio : Stereo'"; return 1; }
    open_options || { fail "'Device Options...' did not open the dialog"; return 1; }
    type_latency 345
    file_says 345 || { fail "the typed figure did not reach the pedal's settings file"; return 1; }
    shot typed
    local elapsed=$(($(now_ms) - started))
    echo "attached, dialog open and a figure typed after $elapsed ms"
    # Fewer than 1.5 s left before the unplug: it may have come in the middle; run again, later.
    [ "$elapsed" -lt $((unplug_ms - 1500)) ] || return 2

    # The pedal leaves: the dialog stays, says so and offers "Done".
    until_shot gone $((unplug_ms / 1000 + 10)) reads_not_connected \
        || { fail "the status line under the dialog never read 'Not Connected'"; return 1; }
    until_shot gone 3 area_unlike gone "$references/dialog-device-options.png" "$message_area" 200 \
        || fail "the dialog does not say the pedal is gone"
    dialog_shown gone || fail "the dialog closed by itself"
    area_like gone "$references/dialog-device-options.png" "$done_area" 20 || fail "'Done' is not enabled without the pedal"
    echo "the pedal left ($(($(now_ms) - started)) ms): the dialog says so, 'Done' enabled"

    # Plugged back (and seen by the next scan); "Done" closes the dialog.
    sleep "$(((replug_ms + 2500) / 1000))"
    click 306 462 0.2
    until_shot closed 5 area_unlike closed "$references/dialog-device-options.png" "$title_area" 20 \
        || { fail "'Done' did not close the dialog about the gone pedal"; return 1; }

    # Attached again, the dialog shows what was typed before the unplug, and a new choice reaches
    # the replugged pedal.
    attach || { fail "the replugged pedal could not be attached again"; return 1; }
    open_options || { fail "'Device Options...' did not open the dialog again"; return 1; }
    area_like options "$work/typed.png" "$latency_field" 10 || fail "the dialog lost the figure typed before the unplug"
    type_latency 456
    file_says 456 || fail "a figure typed after the replug did not reach the pedal's settings file"
    click 306 462 0.2
    until_shot closed 5 area_unlike closed "$references/dialog-device-options.png" "$title_area" 20 \
        || fail "'Done' did not close the dialog"
    echo "attached again ($(($(now_ms) - started)) ms): the figure was kept, a new one reached the pedal"
    return 0
}

outcome=0
for unplug_ms in 16000 32000; do
    run "$unplug_ms"
    outcome=$?
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=""
    [ "$outcome" -eq 2 ] || break
    echo "the machine is slow: again with the unplug later"
done
[ "$outcome" -eq 2 ] && fail "the dialog could not be set up before the pedal left"
[ "$failures" -eq 0 ] && echo "PASS" || exit 1

#!/usr/bin/env bash
# The editor in real hosts, on a virtual display: the Standalone app and the LV2 in jalv.gtk3
# (under a private JACK dummy server). For each: the window's editor area is compared with the
# reference picture of the unconnected editor, then a click on the hamburger button must open the
# menu below it. Usage: host-window-test.sh BUILD_DIR. Exit 77 (skipped) when a tool is missing.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
reference="$here/reference/not-connected.png"
artefacts="$build/Vellicor_artefacts/Release"
uri="https://quorrel-vantix.example/plugins/vellicor"

for tool in xvfb-run xdotool xwininfo import compare convert jackd jack_wait jalv.gtk3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$artefacts/Standalone/Vellicor" ] && [ -d "$artefacts/LV2/Vellicor.lv2" ] \
    || { echo "SKIP: build the Standalone and LV2 targets first"; exit 77; }

if [ -z "${VELLICOR_HOST_WINDOW_INNER:-}" ]; then
    export VELLICOR_HOST_WINDOW_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME"
export VELLICOR_VIRTUAL_PEDALS=1
failures=0
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "pictures kept in $work"; fi
}
trap cleanup EXIT

# Checks one host's editor window: NAME WINDOW-ID
check_window() {
    local name="$1" wid="$2" x y w h ex ey differ changed
    x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{print $4}')
    y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/{print $4}')
    w=$(xwininfo -id "$wid" | awk '/Width:/{print $2}')
    h=$(xwininfo -id "$wid" | awk '/Height:/{print $2}')
    # The editor is the bottom 480 x 540 of the window (the Standalone puts its bars above it).
    ex=$((x + (w - 480) / 2))
    ey=$((y + h - 540 - (w - 480) / 2))
    import -window root "$work/$name.png"
    convert "$work/$name.png" -crop "480x540+$ex+$ey" +repage "$work/$name-editor.png"
    differ=$(compare -metric AE -fuzz 10% "$work/$name-editor.png" "$reference" "$work/$name-diff.png" 2>&1)
    echo "$name: editor at $ex,$ey; $differ pixels differ from the reference"
    if [ "${differ%%.*}" -gt 500 ] 2>/dev/null || ! [[ "$differ" =~ ^[0-9] ]]; then
        echo "FAIL: $name: the editor does not look like the reference"; failures=$((failures + 1))
    fi

    # The hamburger button sits at (443, 8, 31, 26) in the editor; the menu opens below it.
    xdotool mousemove "$((ex + 458))" "$((ey + 21))" click 1
    sleep 1.5
    import -window root "$work/$name-menu.png"
    convert "$work/$name-menu.png" -crop "160x90+$((ex + 314))+$((ey + 34))" +repage "$work/$name-menu-area.png"
    convert "$work/$name-editor.png" -crop "160x90+314+34" +repage "$work/$name-closed-area.png"
    changed=$(compare -metric AE -fuzz 10% "$work/$name-menu-area.png" "$work/$name-closed-area.png" /dev/null 2>&1)
    echo "$name: $changed pixels changed below the menu button after the click"
    if ! [[ "$changed" =~ ^[0-9] ]] || [ "${changed%%.*}" -lt 2000 ]; then
        echo "FAIL: $name: the click did not open the menu"; failures=$((failures + 1))
    fi
    xdotool key Escape
}

wait_for_window() {
    local wid=""
    for _ in $(seq 1 60); do
        wid=$(xdotool search --name '^Vellicor$' 2>/dev/null | tail -1)
        [ -n "$wid" ] && break
        sleep 0.5
    done
    echo "$wid"
}

# The Standalone app, as scripts/run.sh starts it (a virtual pedal, none attached).
"$artefacts/Standalone/Vellicor" >"$work/standalone.log" 2>&1 &
app=$!
pids+=("$app")
wid=$(wait_for_window)
if [ -z "$wid" ]; then
    echo "FAIL: the Standalone app showed no window"; failures=$((failures + 1))
else
    sleep 3
    check_window standalone "$wid"
fi
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
sleep 1

# The LV2 with its GUI in jalv.gtk3.
export JACK_DEFAULT_SERVER="vellicor-editor-$$"
export LV2_PATH="$artefacts/LV2"
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=("$!")
jack_wait -w -t 10 >/dev/null 2>&1 || { echo "FAIL: JACK did not start"; exit 1; }
jalv.gtk3 -n inst "$uri" >"$work/jalv.log" 2>&1 &
pids+=("$!")
wid=$(wait_for_window)
if [ -z "$wid" ]; then
    echo "FAIL: jalv.gtk3 showed no editor window"; failures=$((failures + 1))
else
    sleep 3
    check_window lv2-jalv "$wid"
fi

[ "$failures" -eq 0 ] && echo "PASS" || exit 1

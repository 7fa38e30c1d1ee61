#!/usr/bin/env bash
# The main job: installs what is needed, builds, installs the plug-in bundles into the user's
# plug-in folders and starts the Standalone app (with a virtual pedal when no pedal is attached).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh" run
"$root/scripts/build.sh" "$root/build" -DVELLICOR_BUILD_TESTS=OFF -DVELLICOR_BUILD_BENCH=OFF

artefacts="$root/build/Vellicor_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Vellicor.vst3" "$HOME/.lv2/Vellicor.lv2"
cp -r "$artefacts/VST3/Vellicor.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Vellicor.lv2" "$HOME/.lv2/"
echo "Installed: $HOME/.vst3/Vellicor.vst3 and $HOME/.lv2/Vellicor.lv2"
# The headless pedal tool goes beside them, on the user's PATH on most systems.
mkdir -p "$HOME/.local/bin"
install -m 755 "$root/build/tools/pedal/vellicor-pedal" "$HOME/.local/bin/vellicor-pedal"
echo "Installed: $HOME/.local/bin/vellicor-pedal (vellicor-pedal --help)"

app="$artefacts/Standalone/Vellicor"

# Without a pedal attached the app starts with one virtual pedal (KVO-0001). Set
# VELLICOR_VIRTUAL_PEDALS yourself to choose (0 for none, or a list; see README).
if [ -z "${VELLICOR_VIRTUAL_PEDALS+set}" ]; then
    if grep -qsE 'KVO-[0-9A-F]{4}' /proc/asound/cards; then
        echo "A pedal is attached: using it."
    else
        export VELLICOR_VIRTUAL_PEDALS=1
        echo "No pedal attached: starting with a virtual pedal, KVO-0001 (VELLICOR_VIRTUAL_PEDALS=1)."
    fi
fi
if [ -n "${DISPLAY:-}" ]; then
    exec "$app" "$@"
else
    echo "No display: starting the Standalone app on a virtual display (Ctrl+C stops it)."
    exec xvfb-run -a "$app" "$@"
fi

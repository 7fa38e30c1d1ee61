#!/usr/bin/env bash
# The main job: installs what is needed, builds, installs the plug-in bundles into the user's
# plug-in folders and starts the Standalone app.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DVELLICOR_BUILD_TESTS=OFF -DVELLICOR_BUILD_BENCH=OFF

artefacts="$root/build/Vellicor_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Vellicor.vst3" "$HOME/.lv2/Vellicor.lv2"
cp -r "$artefacts/VST3/Vellicor.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Vellicor.lv2" "$HOME/.lv2/"
echo "Installed: $HOME/.vst3/Vellicor.vst3 and $HOME/.lv2/Vellicor.lv2"

app="$artefacts/Standalone/Vellicor"
if [ -n "${DISPLAY:-}" ]; then
    exec "$app" "$@"
else
    echo "No display: starting the Standalone app on a virtual display (Ctrl+C stops it)."
    exec xvfb-run -a "$app" "$@"
fi

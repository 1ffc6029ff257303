#!/usr/bin/env bash
# The main job: install what is missing, build everything (release), install the plug-in
# with the demo instrument into the per-user VST3 folder and render a short demo phrase
# through it with the headless host.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
jobs=${KX_JOBS:-$(nproc)}
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs"

# ~/.vst3 is the folder every Linux VST3 host scans. The bundle is copied beside the old
# one and swapped in, so a host never sees half a bundle.
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
vst3="$home/.vst3"
mkdir -p "$vst3"
rm -rf "$vst3/Kestrix.vst3.new"
cp -R "$build/Kestrix.vst3" "$vst3/Kestrix.vst3.new"
rm -rf "$vst3/Kestrix.vst3"
mv "$vst3/Kestrix.vst3.new" "$vst3/Kestrix.vst3"

# A phrase of notes (key:start:length:velocity, seconds): an arpeggio, then a chord.
phrase="48:0:0.4:0.8,55:0.4:0.4:0.7,60:0.8:0.4:0.7,64:1.2:0.4:0.7,67:1.6:0.4:0.7,72:2.0:1.2:0.8"
phrase+=",48:2.0:1.6:0.6,55:2.0:1.6:0.5,64:2.0:1.6:0.5"
demo="$here/build/kestrix-demo.wav"
"$build/tools/kestrix-host/kestrix-host" render "$vst3/Kestrix.vst3" --notes "$phrase" --rate 48000 --tail 1.0 --out "$demo"

echo "Installed the plug-in: $vst3/Kestrix.vst3"
echo "Rendered the demo phrase: $demo"

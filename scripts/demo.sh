#!/usr/bin/env bash
# The main job, end to end: installs the build's dependencies, builds the
# Linux layer, the simulated headset runtime, the demo application and the
# mirror consumer, then runs the application through Debian's Khronos OpenXR
# loader with the layer enabled, once each with Direct3D 11, Direct3D 12 and
# Vulkan, while the consumer keeps the mirror alive and saves what it
# receives as PNG files under out/mirror/. Each run keeps its own layer log,
# under out/localappdata/.
set -euo pipefail
cd "$(dirname "$0")/.."

./.ci/install-dependencies

build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTROVIX_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j"$(nproc)" --target XR_APILAYER_NOVENDOR_Kestrovix kestrovix_simulated_runtime kestrovix_demo_app \
  kestrovix_mirror_consumer

out="$PWD/out"
rm -rf "$out/mirror" "$out/localappdata"
mkdir -p "$out/mirror" "$out/localappdata"
demo_root=$(mktemp -d)
consumer_pid=
cleanup() {
  if [[ -n "$consumer_pid" ]]; then kill "$consumer_pid" 2>/dev/null || true; fi
  rm -rf "$demo_root"
}
trap cleanup EXIT
mkdir -p "$demo_root"/{home,config,data}

# Only the demo's own folders, so that no installed layer or runtime joins in.
demo_env=(
  env -i
  HOME="$demo_root/home"
  XDG_CONFIG_HOME="$demo_root/config" XDG_CONFIG_DIRS="$demo_root/config"
  XDG_DATA_HOME="$demo_root/data" XDG_DATA_DIRS="$demo_root/data"
  STANDIN_OBJECT_NAMESPACE="kestrovix-demo-$$"
  XR_RUNTIME_JSON="$PWD/$build/tools/simulated_runtime/kestrovix_simulated_runtime.json"
  XR_API_LAYER_PATH="$PWD/$build/tests/demo/manifests"
  # The Vulkan run draws on Mesa's software driver, as the tests do.
  VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
)

failed_apis=()
apis=(d3d11 d3d12 vulkan)
for api in "${apis[@]}"; do
  echo
  echo "== Demo application with $api, mirror consumer beside it"
  # Every process rewrites the layer's log: one folder per run keeps both.
  mkdir -p "$out/localappdata/$api"
  # A picture every 90 frames received: one a second at the headset's 90 Hz.
  "${demo_env[@]}" "$build/tools/consumer/kestrovix_mirror_consumer" --heartbeat-hz 90 --save-every 90 \
    --output "$out/mirror/$api" &
  consumer_pid=$!
  "${demo_env[@]}" LOCALAPPDATA="$out/localappdata/$api" "$build/tools/demo_app/kestrovix_demo_app" --api "$api" \
    --frames 360 --enable-layer XR_APILAYER_NOVENDOR_Kestrovix
  kill -TERM "$consumer_pid"
  wait "$consumer_pid"
  consumer_pid=
  if ! compgen -G "$out/mirror/$api/*.png" >/dev/null; then
    failed_apis+=("$api")
  fi
done

echo
echo "Mirror pictures (left eye with the panel in perspective), in $out/mirror:"
find "$out/mirror" -name '*.png' | sort
echo "Layer logs, one per run:"
for api in "${apis[@]}"; do
  echo "  $out/localappdata/$api/XR_APILAYER_NOVENDOR_Kestrovix.log"
done
if ((${#failed_apis[@]} > 0)); then
  echo "demo.sh: the consumer saved no picture with ${failed_apis[*]}; the consumer's lines above and the layer log say why" >&2
  exit 1
fi

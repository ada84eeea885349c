#!/usr/bin/env bash
# Installs the build's dependencies, builds the Linux layer and lets Debian's
# Khronos OpenXR loader load it, enabled by name, into a small application in
# front of a minimal runtime; then prints the layer's log.
set -euo pipefail
cd "$(dirname "$0")/.."

./.ci/install-dependencies

cmake --preset linux
cmake --build --preset linux --target XR_APILAYER_NOVENDOR_Kestrovix kestrovix_loader_app kestrovix_test_runtime

build=build/linux/tests/loader
demo_root=$(mktemp -d)
trap 'rm -rf "$demo_root"' EXIT
mkdir -p "$demo_root"/{home,config,data,localappdata}

# Only the demo's own folders, so that no installed layer or runtime joins in.
env -i \
  HOME="$demo_root/home" \
  XDG_CONFIG_HOME="$demo_root/config" XDG_CONFIG_DIRS="$demo_root/config" \
  XDG_DATA_HOME="$demo_root/data" XDG_DATA_DIRS="$demo_root/data" \
  LOCALAPPDATA="$demo_root/localappdata" \
  STANDIN_OBJECT_NAMESPACE="kestrovix-demo-$$" \
  XR_RUNTIME_JSON="$PWD/$build/manifests/runtime/kestrovix_test_runtime.json" \
  XR_API_LAYER_PATH="$PWD/$build/manifests/explicit" \
  "$build/kestrovix_loader_app" --application-name kestrovix-demo --enable-layer XR_APILAYER_NOVENDOR_Kestrovix

log="$demo_root/localappdata/XR_APILAYER_NOVENDOR_Kestrovix.log"
echo
echo "Layer log ($log):"
cat "$log"

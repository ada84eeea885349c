# The layer registered twice, as after an installation plus a developer's own
# registration of the same DLL: the loader then lists it twice in the chain.
# (A second registration under HKCU would do the same for a user's own
# process, but the loader ignores HKCU in elevated processes, which Wine's
# are.)

readonly REPEATED_LAYER_KEY='HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'

# A second manifest, in a folder of its own, naming the stage's layer DLL by
# its full path.
second_manifest() {
  local folder="$STAGE_TMP/second_registration"
  mkdir -p "$folder"
  local dll
  dll=$(winepath -w "$WINEPREFIX/../layer/XR_APILAYER_NOVENDOR_Kestrovix.dll")
  sed "s|\"library_path\": *\"[^\"]*\"|\"library_path\": \"${dll//\\/\\\\\\\\}\"|" \
    "$WIN_BUILD/src/XR_APILAYER_NOVENDOR_Kestrovix.json" >"$folder/XR_APILAYER_NOVENDOR_Kestrovix.json"
  winepath -w "$folder/XR_APILAYER_NOVENDOR_Kestrovix.json"
}

case_layer_registered_twice_runs_once() {
  local demo="$WIN_BUILD/tools/demo_app/kestrovix_demo_app.exe"
  local manifest localappdata log
  manifest=$(second_manifest)
  grep -q '"library_path": "Z:' "$(winepath -u "$manifest")" || fail "the second manifest names no full DLL path"
  wine reg add "$REPEATED_LAYER_KEY" /v "$manifest" /t REG_DWORD /d 0 /f >/dev/null 2>&1 ||
    fail "cannot register the second manifest"
  trap "wine reg delete '$REPEATED_LAYER_KEY' /v '$manifest' /f >/dev/null 2>&1" EXIT
  localappdata=$(winepath -u "$(run_wine 60 cmd /c echo %LOCALAPPDATA% | tr -d '\r')")
  log="$localappdata/XR_APILAYER_NOVENDOR_Kestrovix.log"
  rm -f "$log"

  local status=0
  XR_LOADER_DEBUG=info run_wine 180 "$demo" --api d3d11 --frames 120 >"$STAGE_TMP/repeated.out" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "the demo application exited with $status"
  local listings
  listings=$(grep -c 'LoadApiLayers succeeded loading layer XR_APILAYER_NOVENDOR_Kestrovix ' "$STAGE_TMP/repeated.out" || true)
  [[ $listings -eq 2 ]] || fail "the loader loaded the layer $listings times, not twice"
  grep -q '^Session ended after 120 frames' "$STAGE_TMP/repeated.out" ||
    fail "the demo did not end its session after 120 frames"
  [[ -f $log ]] || fail "no layer log"
  local messages
  messages=$(sed -E -e 's/\r$//' -e 's/^[0-9-]{10} [0-9:]{8} [+-][0-9]{4}: //' "$log")
  [[ $(grep -c 'layer ((v[^)]*)) is active$' <<<"$messages") -eq 1 ]] || fail "the log does not say once that the layer is active"
  [[ $(grep -cxF 'Using layer: XR_APILAYER_NOVENDOR_Kestrovix' <<<"$messages") -eq 1 ]] ||
    fail "the layer is used more than once in the chain"
  grep -qxF 'Skipping the repeated listing of XR_APILAYER_NOVENDOR_Kestrovix at position 1 of the API layer chain' \
    <<<"$messages" || fail "the log does not say that the second listing was skipped"
}

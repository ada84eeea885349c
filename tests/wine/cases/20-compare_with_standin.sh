# Wine's Direct3D 11 against the stand-in's: the same programs, built once
# for Windows and once for Linux, make the layer's quad composition and the
# textures of every swapchain format; their results must agree.

readonly COMPARE_WIN="$WIN_BUILD/tests/wine"
readonly COMPARE_LINUX="$LINUX_BUILD/tests/wine"

# Runs a Linux comparison program in a namespace of its own for the
# stand-in's named objects, and removes whatever a killed run left.
run_standin() {
  local namespace="wine-compare-$$"
  local status=0
  STANDIN_OBJECT_NAMESPACE=$namespace timeout --kill-after=10 120 "$@" || status=$?
  rm -f /dev/shm/standin-mapping-"$namespace"-*
  return "$status"
}

case_composition_matches_standin() {
  local pictures="$STAGE_TMP/composition.wine"
  local status=0
  run_wine 120 "$COMPARE_WIN/mirror_composition/kestrovix_mirror_composition.exe" \
    --write "$(winepath -w "$pictures")" >"$STAGE_TMP/composition.wine.out" 2>&1 || status=$?
  [[ $status -eq 0 ]] ||
    fail "the composition under Wine exited with $status: $(head -n 1 "$STAGE_TMP/composition.wine.out")"
  run_standin "$COMPARE_LINUX/mirror_composition/kestrovix_mirror_composition" --compare "$pictures" \
    >"$STAGE_TMP/composition.comparison" 2>&1 || status=$?
  cat "$STAGE_TMP/composition.comparison"
  [[ $status -eq 0 ]] || fail "$(grep -m 1 'FAIL' "$STAGE_TMP/composition.comparison" ||
                                 head -n 1 "$STAGE_TMP/composition.comparison")"
}

case_swapchain_formats_match_standin() {
  local status=0
  run_wine 120 "$COMPARE_WIN/format_creation/kestrovix_format_creation.exe" >"$STAGE_TMP/formats.wine" 2>&1 ||
    status=$?
  [[ $status -eq 0 ]] || fail "the format run under Wine exited with $status: $(head -n 1 "$STAGE_TMP/formats.wine")"
  run_standin "$COMPARE_LINUX/format_creation/kestrovix_format_creation" >"$STAGE_TMP/formats.standin" 2>&1 ||
    status=$?
  [[ $status -eq 0 ]] || fail "the format run on the stand-in exited with $status"
  local differences
  differences=$(diff <(tr -d '\r' <"$STAGE_TMP/formats.wine") "$STAGE_TMP/formats.standin") || true
  echo "$differences"
  [[ -z $differences ]] || fail "Wine and the stand-in differ: $(grep -m 1 '^[<>]' <<<"$differences")"
  grep -q ': mirrored;' "$STAGE_TMP/formats.standin" || fail "no format of the layer's table was made"
}

# The log's time prefix under a zone in the Unix form, which msvcrt reads
# in its own TZ syntax ("As", no offset): whatever local time the C runtime
# makes of it, the line carries that time's numeric offset, so that the
# time less the offset is the moment of writing.
case_log_offset_names_the_moment_under_asia_tokyo() {
  local log
  log=$(layer_log)
  rm -f "$log"
  local before after status=0
  before=$(date -u +%s)
  TZ=Asia/Tokyo run_wine 120 "$COMPARE_WIN/mirror_composition/kestrovix_mirror_composition.exe" --log \
    --write "$(winepath -w "$STAGE_TMP/composition.tokyo")" >"$STAGE_TMP/tokyo.out" 2>&1 || status=$?
  after=$(date -u +%s)
  [[ $status -eq 0 ]] || fail "the composition under Wine exited with $status"
  [[ -s $log ]] || fail "no log at %LOCALAPPDATA%"
  local line stamp moment
  while IFS= read -r line; do
    line=${line%$'\r'}
    [[ $line =~ ^([0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ [+-][0-9]{4}):\  ]] ||
      fail "a line without a numeric offset: $line"
    stamp=${BASH_REMATCH[1]}
    moment=$(date -u -d "$stamp" +%s)
    ((moment >= before - 1 && moment <= after + 1)) ||
      fail "\"$stamp\" is not the moment of writing (between $(date -u -d "@$before" '+%H:%M:%S') and $(date -u -d "@$after" '+%H:%M:%S') UTC)"
  done <"$log"
  grep -q ': init: D3D11CreateDevice created$' <(tr -d '\r' <"$log") || fail "the mirror device's line is missing"
}

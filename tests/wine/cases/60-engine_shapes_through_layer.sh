# The demo application submitting the frame shapes of real engines (an array
# swapchain, a panel with a mip chain, multisampled eyes) on Direct3D 11 and
# 12, run without the layer and through it with the consumer alive: the same
# output both ways, and a log without failures repeated frame after frame.
# Wine shares no textures between devices, so there is no picture to judge.

# A name, then the demo's arguments. Small images and few frames: what is
# judged is that the application is unaffected.
shape_runs() {
  local api
  for api in d3d11 d3d12; do
    printf '%s\n' "array_$api --api $api --layout array" \
                  "mips_$api --api $api --mips 9" \
                  "multisampled_$api --api $api --samples 4"
  done
}

readonly SHAPE_FRAMES=90

# Runs each shape with the suffix's name and keeps its comparable output as
# $STAGE_TMP/shapes/<name>.<suffix>, and the layer's messages, if it wrote
# any, as <name>.<suffix>.log.
run_shapes() {
  local suffix=$1 name arguments status log
  log=$(layer_log)
  mkdir -p "$STAGE_TMP/shapes"
  while read -r name arguments; do
    rm -f "$log"
    status=0
    # shellcheck disable=SC2086
    KESTROVIX_SIM_FRAMES=$((SHAPE_FRAMES + 10)) run_wine 120 "$DEMO_APP" $arguments --scale 0.25 \
      --frames "$SHAPE_FRAMES" >"$STAGE_TMP/shapes/$name.$suffix.out" 2>"$STAGE_TMP/shapes/$name.$suffix.err" ||
      status=$?
    [[ $status -eq 0 ]] || fail "$name $suffix exited with $status: $(head -n 1 "$STAGE_TMP/shapes/$name.$suffix.err")"
    {
      comparable_output "$STAGE_TMP/shapes/$name.$suffix.out"
      echo "--- error output"
      comparable_output "$STAGE_TMP/shapes/$name.$suffix.err"
    } >"$STAGE_TMP/shapes/$name.$suffix"
    grep -q "^Session ended after $SHAPE_FRAMES frames$" "$STAGE_TMP/shapes/$name.$suffix" ||
      fail "$name $suffix did not end after $SHAPE_FRAMES frames"
    if [[ -f $log ]]; then
      log_messages "$log" >"$STAGE_TMP/shapes/$name.$suffix.log"
    fi
  done < <(shape_runs)
}

case_engine_shapes_through_layer() {
  start_consumer
  DISABLE_XR_APILAYER_NOVENDOR_Kestrovix=1 run_shapes without_layer
  run_shapes with_layer
  stop_consumer
  local name without with
  while read -r name _; do
    without="$STAGE_TMP/shapes/$name.without_layer"
    with="$STAGE_TMP/shapes/$name.with_layer"
    [[ ! -e $without.log ]] || fail "the disabled layer wrote a log in $name"
    diff -q "$without" "$with" >/dev/null ||
      fail "$name's output differs through the layer: $(diff "$without" "$with" | grep -m 1 '^[<>]')"
    check_layer_log "$name" "$with.log"
  done < <(shape_runs)
}

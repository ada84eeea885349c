# The cross-built programs under Wine: the Khronos loader with the layer
# registered as an implicit layer, the consumer and the mirror block, and the
# demo application and hello_xr with the layer disabled (the runs that
# 10-windows_programs_through_layer.sh compares its own with).

readonly LAYER_NAME=XR_APILAYER_NOVENDOR_Kestrovix
readonly DEMO_APP="$WIN_BUILD/tools/demo_app/kestrovix_demo_app.exe"
readonly CONSUMER="$WIN_BUILD/tools/consumer/kestrovix_mirror_consumer.exe"
readonly HELLO_XR="$WINE_LOADER_DIR/hello_xr.exe"

# The layer's log file in the prefix's %LOCALAPPDATA%, as a Unix path.
layer_log() {
  local cached="$STAGE_TMP/localappdata"
  if [[ ! -s $cached ]]; then
    local windows_folder
    windows_folder=$(run_wine 60 cmd /c echo %LOCALAPPDATA% | tr -d '\r')
    winepath -u "$windows_folder" >"$cached"
  fi
  printf '%s/%s.log' "$(cat "$cached")" "$LAYER_NAME"
}

# The time prefix of a log line: local time and numeric offset from UTC.
readonly LOG_PREFIX='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}: '

# The log's lines without their time prefix.
log_messages() {
  sed -E -e 's/\r$//' -e "s/$LOG_PREFIX//" "$1"
}

# hello_xr stops at the end of its input: it reads a FIFO that this shell
# holds open, without a process of its own.
hello_xr_stdin() {
  local fifo="$STAGE_TMP/hello_xr_stdin"
  [[ -p $fifo ]] || mkfifo "$fifo"
  exec 7<>"$fifo"
}

# Waits up to `seconds` for a line matching `pattern` in `file`.
wait_for_line() {
  local file=$1 pattern=$2 seconds=$3 waited
  for ((waited = 0; waited < seconds * 10; ++waited)); do
    grep -qE "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The consumer in the background for the rest of the case (stop_consumer
# ends it), once it has the block open.
start_consumer() {
  run_wine 600 "$CONSUMER" --heartbeat-hz 60 --seconds 500 >"$STAGE_TMP/consumer.out" 2>&1 &
  consumer_pid=$!
  trap stop_consumer EXIT
  wait_for_line "$STAGE_TMP/consumer.out" '^Mirror block "HalcyonbridgeMirrorSurface" open' 60 ||
    fail "the consumer did not open the mirror block: $(head -n 1 "$STAGE_TMP/consumer.out")"
}

stop_consumer() {
  [[ -n ${consumer_pid:-} ]] || return 0
  kill "$consumer_pid" 2>/dev/null || true
  wait "$consumer_pid" 2>/dev/null || true
  consumer_pid=""
}

case_loader_lists_and_negotiates_layer() {
  local log
  log=$(layer_log)
  rm -f "$log"
  hello_xr_stdin
  local status=0
  # A zone in the C runtime's own TZ form, whose name msvcrt's %z would
  # write instead of the offset.
  TZ=JST-9 KESTROVIX_SIM_FRAMES=2 XR_LOADER_DEBUG=info run_wine 120 "$HELLO_XR" -g D3D11 -v <&7 >"$STAGE_TMP/a.out" 2>&1 ||
    status=$?
  [[ $status -eq 0 ]] || fail "hello_xr exited with $status"
  local implementation_version
  implementation_version=$(sed -n 's/.*"implementation_version": "\([0-9]*\)".*/\1/p' "$WIN_BUILD/src/$LAYER_NAME.json")
  grep -qE "Name=$LAYER_NAME SpecVersion=1\.0\.[0-9]+ LayerVersion=$implementation_version " "$STAGE_TMP/a.out" ||
    fail "hello_xr's list of API layers does not show $LAYER_NAME"
  grep -q "LoadApiLayers succeeded loading layer $LAYER_NAME using interface version 1" "$STAGE_TMP/a.out" ||
    fail "the loader did not negotiate with the layer"
  [[ -f $log ]] || fail "no log at %LOCALAPPDATA%\\$LAYER_NAME.log"
  local unprefixed
  unprefixed=$(grep -cvE "$LOG_PREFIX" "$log" || true)
  [[ $unprefixed -eq 0 ]] || fail "$unprefixed log lines lack the time prefix with a numeric offset: $(head -n 1 "$log")"
  grep -qE '^[0-9-]{10} [0-9:]{8} \+0900: ' "$log" || fail "the log's time is not Tokyo's: $(head -n 1 "$log")"
  local expected
  for expected in "$LAYER_NAME layer ((v0.2.0-beta)) is active" "Using layer: $LAYER_NAME" \
                  "Requested extension: XR_KHR_D3D11_enable" "init: D3D11CreateDevice created" \
                  "Application: HelloXR" "Using OpenXR runtime: Kestrovix Simulated Headset 0.2.0"; do
    log_messages "$log" | grep -qxF "$expected" || fail "the log lacks \"$expected\""
  done
}

case_consumer_heartbeat_seen_by_second_process() {
  start_consumer
  # The demo application without the layer reads the block and writes nothing.
  local status=0
  DISABLE_XR_APILAYER_NOVENDOR_Kestrovix=1 run_wine 120 "$DEMO_APP" --frames 120 --report-frames \
    >"$STAGE_TMP/heartbeat.out" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "the demo application exited with $status"
  local beats
  beats=$(sed -n 's/^frame=[0-9]* heartbeat=\([0-9]*\) .*/\1/p' "$STAGE_TMP/heartbeat.out" | sort -nu | wc -l)
  [[ $beats -ge 10 ]] || fail "the second process saw $beats heartbeat values in 120 frames"
}

# The programs of the next two cases, each a few hundred frames: a name, then
# the command line.
readonly FRAMES=300
application_runs() {
  printf '%s\n' "demo_d3d11 $DEMO_APP --api d3d11 --frames $FRAMES" \
                "demo_d3d12 $DEMO_APP --api d3d12 --frames $FRAMES" \
                "hello_xr_d3d11 $HELLO_XR -g D3D11" "hello_xr_d3d12 $HELLO_XR -g D3D12"
}

# A program's output with what differs from run to run taken out: times, the
# head's pose at the first frame, and hello_xr's key prompt, which its input
# thread prints at any moment; and hello_xr's count of the layers the loader
# offers.
comparable_output() {
  sed -E -e 's/\r$//' -e 's/^\[[0-9:.]+\]//' -e 's/time=[0-9]+/time=T/' -e '/^Panel: pose=/d' \
    -e '/Press any key to shutdown/d' -e '/Available Layers: /d' "$1"
}

# Runs each program with the consumer alive and keeps its comparable output
# and error output as $STAGE_TMP/outputs/<name>.<suffix>, and the messages of
# the layer's log, if it wrote one, as <name>.<suffix>.log.
run_applications() {
  local suffix=$1 name program arguments status log
  log=$(layer_log)
  mkdir -p "$STAGE_TMP/outputs"
  start_consumer
  hello_xr_stdin
  while read -r name program arguments; do
    rm -f "$log"
    status=0
    # The demo asks to end after its frames, hello_xr when the runtime
    # ends the session a few frames later.
    # shellcheck disable=SC2086
    KESTROVIX_SIM_FRAMES=$((FRAMES + 10)) run_wine 180 "$program" $arguments <&7 \
      >"$STAGE_TMP/outputs/$name.$suffix.out" 2>"$STAGE_TMP/outputs/$name.$suffix.err" || status=$?
    [[ $status -eq 0 ]] || fail "$name exited with $status"
    {
      comparable_output "$STAGE_TMP/outputs/$name.$suffix.out"
      echo "--- error output"
      comparable_output "$STAGE_TMP/outputs/$name.$suffix.err"
    } >"$STAGE_TMP/outputs/$name.$suffix"
    if [[ -f $log ]]; then
      log_messages "$log" >"$STAGE_TMP/outputs/$name.$suffix.log"
    fi
  done < <(application_runs)
  grep -q "^Session ended after $FRAMES frames$" "$STAGE_TMP/outputs/demo_d3d11.$suffix" ||
    fail "the Direct3D 11 demo did not end after $FRAMES frames"
  stop_consumer
}

case_applications_with_layer_disabled() {
  DISABLE_XR_APILAYER_NOVENDOR_Kestrovix=1 run_applications without_layer
  local name
  while read -r name _; do
    [[ ! -e $STAGE_TMP/outputs/$name.without_layer.log ]] || fail "the disabled layer wrote a log in $name"
  done < <(application_runs)
}

#!/usr/bin/env bash
# The Wine stage: runs the cross-built Windows programs (the layer, the
# simulated runtime, the demo application, the consumer, the Khronos loader
# and hello_xr) under Wine, with the layer registered as the Windows install
# registers it.
#
#   tests/wine/run_stage.sh <windows-cross build dir> <linux build dir>
#
# Every tests/wine/cases/*.sh defines functions case_<name>; each runs in a
# subshell under `set -e` with its output in $STAGE_TMP/logs/<name>.log (so a
# failed check such as `test || fail "reason"` ends the case), and prints one line:
# "PASS <name>" or "FAIL <name>: <reason>". A case may use WIN_BUILD,
# LINUX_BUILD, SOURCE_DIR, WINEPREFIX, DISPLAY, STAGE_TMP, WINE_LOADER_DIR and
# the functions run_wine and fail below.
#
# Exit status: 0 when every case passed, 1 when one failed, 77 when the
# machine cannot run the stage (the reason goes to standard error).
set -uo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <windows-cross build dir> <linux build dir>" >&2
  exit 2
fi
SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WIN_BUILD=$(cd "$1" && pwd) || exit 2
LINUX_BUILD=$(cd "$2" && pwd) || exit 2
WINE_LOADER_DIR="$WIN_BUILD/openxr_windows/bin"
STAGE_ROOT="$WIN_BUILD/wine_stage"
STAGE_TMP="$STAGE_ROOT/tmp"
export WINEPREFIX="$STAGE_ROOT/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko download prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree=;mshtml="

# Wine needs about a gigabyte for the programs of one case, and its server
# and the stand-in's comparison programs keep named objects in /dev/shm.
readonly REQUIRED_MEMORY_MB=1536
readonly REQUIRED_SHM_MB=64

# Exit status 77 says "skipped" to the caller: the machine, not the programs
# under test, is what is missing.
readonly CANNOT_RUN_STATUS=77
cannot_run() {
  echo "Wine stage skipped: $*" >&2
  exit "$CANNOT_RUN_STATUS"
}

check_machine() {
  local program
  for program in wine wineserver Xvfb timeout; do
    command -v "$program" >/dev/null || cannot_run "$program is not installed (see .ci/install-dependencies)"
  done
  local available_kb
  available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  if [[ -z $available_kb || $available_kb -lt $((REQUIRED_MEMORY_MB * 1024)) ]]; then
    cannot_run "$((${available_kb:-0} / 1024)) MB of memory available, ${REQUIRED_MEMORY_MB} MB needed"
  fi
  if [[ ! -d /dev/shm || ! -w /dev/shm ]]; then
    cannot_run "/dev/shm is missing or not writable"
  fi
  local shm_free_kb
  shm_free_kb=$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')
  if [[ $shm_free_kb -lt $((REQUIRED_SHM_MB * 1024)) ]]; then
    cannot_run "$((shm_free_kb / 1024)) MB free in /dev/shm, ${REQUIRED_SHM_MB} MB needed"
  fi
  local needed
  for needed in "$WIN_BUILD/src/XR_APILAYER_NOVENDOR_Kestrovix.dll" \
                "$WIN_BUILD/tools/simulated_runtime/kestrovix_simulated_runtime.dll"; do
    [[ -f $needed ]] || cannot_run "$needed is missing: build the windows-cross preset first"
  done
  # The cross-build leaves the Khronos loader and hello_xr out when it did
  # not find the archives they are built from.
  if grep -q '^KESTROVIX_THIRD_PARTY_ARCHIVES:PATH=.*-NOTFOUND$' "$WIN_BUILD/CMakeCache.txt" 2>/dev/null; then
    cannot_run "the third-party archives openxr-sdk-source-1.1.61.tar.xz and directxmath.tar.xz were not found" \
      "when $WIN_BUILD was configured; put them in shared/third_party beside the repository's folder, or set" \
      "KESTROVIX_THIRD_PARTY_ARCHIVES to their folder, and build the windows-cross preset again (README:" \
      "\"The third-party archives\")"
  fi
  for needed in "$WINE_LOADER_DIR/libopenxr_loader.dll" "$WINE_LOADER_DIR/hello_xr.exe"; do
    [[ -f $needed ]] || cannot_run "$needed is missing: build the windows-cross preset first"
  done
}

xvfb_pid=""
case_pid=""
teardown() {
  # A case cut short starts nothing more; the server takes its programs down.
  if [[ -n $case_pid ]]; then
    kill "$case_pid" 2>/dev/null
  fi
  wineserver -k >/dev/null 2>&1
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}

start_xvfb() {
  local display_file="$STAGE_TMP/xvfb_display"
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$display_file" >"$STAGE_TMP/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local waited
  for ((waited = 0; waited < 100; ++waited)); do
    if [[ -s $display_file ]]; then
      export DISPLAY=":$(head -n 1 "$display_file")"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cannot_run "Xvfb did not start (see $STAGE_TMP/xvfb.log)"
}

# Windows path of a file or folder under the Unix root (drive Z:).
windows_path() {
  local unix_path
  unix_path=$(realpath -m "$1")
  printf 'Z:%s' "${unix_path//\//\\}"
}

# A .reg file's string value: backslashes and quotes escaped.
reg_string() {
  local text=${1//\\/\\\\}
  printf '"%s"' "${text//\"/\\\"}"
}

prepare_prefix() {
  if [[ ! -f $STAGE_ROOT/prefix_ready ]]; then
    rm -rf "$WINEPREFIX"
    timeout 300 wineboot --init >"$STAGE_TMP/wineboot.log" 2>&1 || cannot_run "wineboot failed (see $STAGE_TMP/wineboot.log)"
    touch "$STAGE_ROOT/prefix_ready"
  fi
  # The layer installed as install.ps1 installs it: the DLL and its manifest
  # in one folder, the manifest registered as an implicit layer.
  local layer_dir="$STAGE_ROOT/layer"
  rm -rf "$layer_dir"
  mkdir -p "$layer_dir"
  cp "$WIN_BUILD/src/XR_APILAYER_NOVENDOR_Kestrovix.dll" "$WIN_BUILD/src/XR_APILAYER_NOVENDOR_Kestrovix.json" \
     "$layer_dir/"
  # The loader beside every program that links it.
  cp "$WINE_LOADER_DIR/libopenxr_loader.dll" "$WIN_BUILD/tools/demo_app/"

  local runtime_manifest layer_manifest
  runtime_manifest=$(windows_path "$WIN_BUILD/tools/simulated_runtime/kestrovix_simulated_runtime.json")
  layer_manifest=$(windows_path "$layer_dir/XR_APILAYER_NOVENDOR_Kestrovix.json")
  cat >"$STAGE_TMP/stage.reg" <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
"ShowCrashDialog"=dword:00000000

[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit]

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Khronos\\OpenXR\\1]
"ActiveRuntime"=$(reg_string "$runtime_manifest")

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit]
$(reg_string "$layer_manifest")=dword:00000000
EOF
  timeout 120 wine regedit /S "$(windows_path "$STAGE_TMP/stage.reg")" >"$STAGE_TMP/regedit.log" 2>&1 ||
    cannot_run "regedit failed (see $STAGE_TMP/regedit.log)"
}

# run_wine <seconds> <program.exe> [args...]: the program's exit code (124
# when it ran out of time). Its output goes where the caller sends it.
run_wine() {
  local seconds=$1
  shift
  timeout --kill-after=10 "$seconds" wine "$@"
}

# fail "<reason>": the reason the runner prints; returns 1.
fail() {
  printf '%s\n' "$*" >>"$STAGE_CASE_REASON"
  return 1
}

run_case() {
  local name=$1
  local log="$STAGE_TMP/logs/$name.log"
  export STAGE_CASE_REASON="$STAGE_TMP/logs/$name.reason"
  rm -f "$STAGE_CASE_REASON"
  (set -e; "case_$name") </dev/null >"$log" 2>&1 &
  case_pid=$!
  wait "$case_pid"
  local status=$?
  case_pid=""
  if [[ $status -eq 0 ]]; then
    echo "PASS $name"
    return 0
  fi
  local reason="exited with status $status"
  if [[ -s $STAGE_CASE_REASON ]]; then
    reason=$(head -n 1 "$STAGE_CASE_REASON")
  fi
  echo "FAIL $name: $reason"
  {
    echo "--- last lines of $log"
    tail -n 40 "$log"
  } >&2
  return 1
}

main() {
  check_machine
  rm -rf "$STAGE_TMP"
  mkdir -p "$STAGE_TMP/logs"
  export SOURCE_DIR WIN_BUILD LINUX_BUILD STAGE_TMP WINE_LOADER_DIR
  trap teardown EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  start_xvfb
  prepare_prefix
  # One server for the rest of the stage, so that programs start quickly.
  wineserver -p >/dev/null 2>&1

  local case_file
  for case_file in "$SOURCE_DIR"/tests/wine/cases/*.sh; do
    # shellcheck source=/dev/null
    source "$case_file"
  done
  local passed=0 failed=0 name
  for case_file in "$SOURCE_DIR"/tests/wine/cases/*.sh; do
    for name in $(sed -n 's/^case_\([A-Za-z0-9_]*\)[[:space:]]*()[[:space:]]*{.*/\1/p' "$case_file"); do
      # Not in a condition: bash would ignore the case's set -e there.
      run_case "$name"
      if [[ $? -eq 0 ]]; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
      fi
    done
  done
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}

main

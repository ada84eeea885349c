# Kestrovix Setup under Wine: silent installs for all users and for the
# current user in a fresh prefix of their own, an upgrade over an older
# version, refusals (layer in use, installed for the other scope) and the
# uninstallers. The cases run in order and hand the prefix on.

readonly SETUP_IMPLICIT_KEY='SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'
readonly SETUP_UNINSTALL_KEY='Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrovix'
readonly SETUP_MANIFEST=XR_APILAYER_NOVENDOR_Kestrovix.json
readonly SETUP_FILES=(XR_APILAYER_NOVENDOR_Kestrovix.dll "$SETUP_MANIFEST" kestrovix_mirror_consumer.exe
                      consumer-protocol.md readme.txt LICENSE.txt THIRD-PARTY-NOTICES.txt Uninstall.exe)
# Another vendor's layers: one installed, one whose manifest is gone. Setup
# must leave both alone.
readonly SETUP_FOREIGN_MANIFEST='C:\ProgramData\Othervendor\XR_APILAYER_OTHERVENDOR_overlay.json'
readonly SETUP_FOREIGN_STALE_MANIFEST='C:\ProgramData\Gonevendor\XR_APILAYER_GONEVENDOR_capture.json'
# What an earlier manual install of ours left: a registration of a manifest
# that no longer exists.
readonly SETUP_STALE_MANIFEST='C:\Kestrovix-manual\XR_APILAYER_NOVENDOR_Kestrovix.json'

# Exit codes of Setup and of the uninstaller.
readonly SETUP_EXIT_OTHER_SCOPE=3
readonly SETUP_EXIT_IN_USE=4

setup_exe() {
  local found=("$WIN_BUILD"/Kestrovix-*-Setup.exe)
  [[ ${#found[@]} -eq 1 && -f ${found[0]} ]] || return 1
  echo "${found[0]}"
}

setup_version() {
  local name
  name=$(basename "$(setup_exe)")
  name=${name#Kestrovix-}
  echo "${name%-Setup.exe}"
}

# Every case works in the installer's own prefix and stops its Wine server
# when it ends, however it ends.
setup_enter_prefix() {
  export WINEPREFIX="$STAGE_TMP/installer-prefix"
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT INT TERM
}

# Like cmd below, winepath can fail while the prefix's server starts, and
# once failed right after a case had killed the process that held the
# installation: ask again. $1 is -u or -w.
setup_winepath() {
  local path="" attempt
  for attempt in 1 2 3 4 5; do
    path=$(winepath "$1" "$2" 2>/dev/null) && [[ -n $path ]] && break
    path=""
    sleep 1
  done
  [[ -n $path ]] && echo "$path"
}

setup_unix_path() {
  setup_winepath -u "$1"
}

# While the prefix's server starts, cmd can come back with nothing: ask again.
setup_local_app_data() {
  local folder="" attempt
  for attempt in 1 2 3 4 5; do
    folder=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
    [[ -n $folder && $folder != %LOCALAPPDATA% ]] && break
    sleep 1
  done
  setup_unix_path "$folder"
}

setup_folder() {
  case $1 in
    HKLM) setup_unix_path 'C:\Program Files\Kestrovix' ;;
    HKCU) echo "$(setup_local_app_data)/Programs/Kestrovix" ;;
  esac
}

setup_windows_folder() {
  local folder
  folder=$(setup_folder "$1") || return
  setup_winepath -w "$folder"
}

# The values under a key as "name<TAB>type<TAB>data" lines.
setup_values() {
  wine reg query "$1\\$2" 2>/dev/null | tr -d '\r' | sed -n 's/^    \(.*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1\t\2\t\3/p'
}

setup_value() {
  setup_values "$1" "$2" | awk -F '\t' -v name="$3" 'tolower($1) == tolower(name) { print $3 }'
}

setup_add_registration() {
  wine reg add "$1\\$SETUP_IMPLICIT_KEY" /v "$2" /t REG_DWORD /d "$3" /f >/dev/null 2>&1
}

# Registrations of a manifest with our file name, in one hive.
setup_our_registrations() {
  setup_values "$1" "$SETUP_IMPLICIT_KEY" | awk -F '\t' -v tail="\\\\$SETUP_MANIFEST" \
    'tolower(substr($1, length($1) - length(tail) + 1)) == tolower(tail) { print $1 "\t" $3 }'
}

setup_run() {
  run_wine 120 "$(setup_exe)" "$@"
}

# The uninstaller hands over to a copy of itself and returns at once; the
# Wine server ends when that copy has finished.
setup_uninstall() {
  local folder
  folder=$(setup_windows_folder "$1") || fail "the $1 installation folder has no Windows path" || return
  run_wine 120 "$folder\\Uninstall.exe" /S || return
  wineserver -w
}

# The uninstaller run in place, which waits and returns its own exit code.
# Its folder must follow "_?=" unquoted, so a batch file starts it.
setup_uninstall_in_place() {
  local folder batch="$STAGE_TMP/setup_uninstall_in_place.cmd"
  folder=$(setup_windows_folder "$1")
  printf '"%s\\Uninstall.exe" /S _?=%s\r\nexit /b %%errorlevel%%\r\n' "$folder" "$folder" >"$batch"
  run_wine 120 cmd /c "$(winepath -w "$batch")"
}

setup_expect_exit() {
  local expected=$1 what=$2 status=0
  shift 2
  "$@" || status=$?
  [[ $status -eq $expected ]] || fail "$what exited with $status, expected $expected"
}

# The files of an installation, identical to the build's, and its one
# registration and Apps & Features entry in the hive of its scope.
setup_check_installed() {
  local hive=$1 folder windows_folder file
  # Each lookup says what failed: under the case's set -e a bare failed
  # assignment would end it without a reason.
  folder=$(setup_folder "$hive") || fail "the $hive installation folder could not be found" || return
  windows_folder=$(setup_windows_folder "$hive") || fail "the $hive installation folder has no Windows path" || return
  for file in "${SETUP_FILES[@]}"; do
    [[ -f $folder/$file ]] || fail "$folder/$file is missing" || return
  done
  cmp -s "$folder/XR_APILAYER_NOVENDOR_Kestrovix.dll" "$WIN_BUILD/src/XR_APILAYER_NOVENDOR_Kestrovix.dll" ||
    fail "the installed DLL differs from the build's" || return
  cmp -s "$folder/$SETUP_MANIFEST" "$WIN_BUILD/src/$SETUP_MANIFEST" ||
    fail "the installed manifest differs from the build's" || return
  cmp -s "$folder/kestrovix_mirror_consumer.exe" "$WIN_BUILD/tools/consumer/kestrovix_mirror_consumer.exe" ||
    fail "the installed consumer differs from the build's" || return
  cmp -s "$folder/consumer-protocol.md" "$SOURCE_DIR/docs/consumer-protocol.md" ||
    fail "the installed protocol notes differ from the source's" || return

  local registrations expected
  registrations=$(setup_our_registrations "$hive") || fail "the $hive registrations could not be read" || return
  expected=$(printf '%s\t0x0' "$windows_folder\\$SETUP_MANIFEST")
  [[ $registrations == "$expected" ]] ||
    fail "$hive registrations of the layer: '${registrations//$'\n'/; }', expected only '$expected'" || return

  local name value
  for name in DisplayName DisplayVersion Publisher UninstallString EstimatedSize InstallLocation; do
    value=$(setup_value "$hive" "$SETUP_UNINSTALL_KEY" "$name")
    [[ -n $value ]] || fail "Apps & Features entry lacks $name" || return
  done
  [[ $(setup_value "$hive" "$SETUP_UNINSTALL_KEY" DisplayVersion) == "$(setup_version)" ]] ||
    fail "Apps & Features shows version $(setup_value "$hive" "$SETUP_UNINSTALL_KEY" DisplayVersion)" || return
  [[ $(setup_value "$hive" "$SETUP_UNINSTALL_KEY" UninstallString) == "\"$windows_folder\\Uninstall.exe\"" ]] ||
    fail "uninstall string $(setup_value "$hive" "$SETUP_UNINSTALL_KEY" UninstallString)" || return
  (($(setup_value "$hive" "$SETUP_UNINSTALL_KEY" EstimatedSize) > 0)) || fail "estimated size 0" || return
}

# Nothing of an installation in one hive: no registration, no entry, no folder.
setup_check_absent() {
  local hive=$1 folder
  folder=$(setup_folder "$hive") || fail "the $hive installation folder could not be found" || return
  [[ -z $(setup_our_registrations "$hive") ]] ||
    fail "$hive still registers $(setup_our_registrations "$hive" | cut -f1 | paste -sd ' ')" || return
  [[ -z $(setup_values "$hive" "$SETUP_UNINSTALL_KEY") ]] || fail "$hive still has the Apps & Features entry" || return
  [[ ! -e $folder ]] || fail "$folder is still there" || return
}

setup_check_foreign_registrations() {
  [[ $(setup_value HKLM "$SETUP_IMPLICIT_KEY" "$SETUP_FOREIGN_MANIFEST") == 0x1 ]] ||
    fail "the other vendor's registration is gone or changed" || return
  [[ $(setup_value HKLM "$SETUP_IMPLICIT_KEY" "$SETUP_FOREIGN_STALE_MANIFEST") == 0x0 ]] ||
    fail "the other vendor's stale registration is gone or changed" || return
}

setup_layer_log() {
  echo "$(setup_local_app_data)/XR_APILAYER_NOVENDOR_Kestrovix.log"
}

# hello_xr until the simulated headset has shown `frames` frames (0: until
# it is killed). It stops at the end of its input, so it reads a FIFO that
# it holds open itself.
setup_hello_xr() {
  local output=$1 frames=$2 fifo="$STAGE_TMP/setup_hello_xr_stdin"
  [[ -p $fifo ]] || mkfifo "$fifo"
  KESTROVIX_SIM_FRAMES=$frames XR_LOADER_DEBUG=info \
    run_wine 120 "$WINE_LOADER_DIR/hello_xr.exe" -g D3D11 -v 8<>"$fifo" <&8 >"$output" 2>&1
}

# hello_xr through the prefix's loader against the simulated headset: the
# loader finds the layer only through the registration that Setup wrote.
setup_check_loader_loads_layer() {
  local output="$STAGE_TMP/setup_hello_xr.out" log status=0
  log=$(setup_layer_log)
  rm -f "$log"
  setup_hello_xr "$output" 2 || status=$?
  [[ $status -eq 0 ]] || fail "hello_xr exited with $status" || return
  grep -q "LoadApiLayers succeeded loading layer XR_APILAYER_NOVENDOR_Kestrovix" "$output" ||
    fail "the loader did not load the layer" || return
  local implementation_version
  implementation_version=$(sed -n 's/.*"implementation_version": "\([0-9]*\)".*/\1/p' "$(setup_folder HKLM)/$SETUP_MANIFEST")
  grep -qE "Name=XR_APILAYER_NOVENDOR_Kestrovix .*LayerVersion=$implementation_version " "$output" ||
    fail "hello_xr does not list the layer with version $implementation_version" || return
  grep -q "XR_APILAYER_NOVENDOR_Kestrovix layer ((v$(setup_version))) is active" "$log" ||
    fail "the layer's log does not say that version $(setup_version) is active" || return
}

case_setup_installs_for_all_users_into_a_fresh_prefix() {
  setup_exe >/dev/null || fail "no Kestrovix-*-Setup.exe in $WIN_BUILD" || return
  setup_enter_prefix
  rm -rf "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 120 wineboot -i >/dev/null 2>&1 || fail "wineboot failed" || return
  wineserver -w
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wine reg add 'HKLM\SOFTWARE\Khronos\OpenXR\1' /v ActiveRuntime /t REG_SZ /f \
    /d "$(winepath -w "$WIN_BUILD/tools/simulated_runtime/kestrovix_simulated_runtime.json")" >/dev/null 2>&1

  local foreign
  foreign=$(setup_unix_path "$SETUP_FOREIGN_MANIFEST")
  mkdir -p "$(dirname "$foreign")"
  echo '{}' >"$foreign"
  setup_add_registration HKLM "$SETUP_FOREIGN_MANIFEST" 1
  setup_add_registration HKLM "$SETUP_FOREIGN_STALE_MANIFEST" 0
  setup_add_registration HKLM "$SETUP_STALE_MANIFEST" 0
  setup_add_registration HKCU "$SETUP_STALE_MANIFEST" 0

  setup_expect_exit 0 "Setup /S" setup_run /S || return
  setup_check_installed HKLM || return
  [[ -z $(setup_our_registrations HKCU) ]] || fail "the stale registration for the current user is still there" || return
  setup_check_foreign_registrations
}

case_setup_all_users_layer_loads() {
  setup_enter_prefix
  setup_check_loader_loads_layer
}

# An older Setup (same script, version 0.1.0, a DLL of other bytes) goes
# over the installed one first, with a developer's registration of a built
# manifest beside it; the current Setup then upgrades that.
case_setup_upgrades_an_older_version() {
  setup_enter_prefix
  local older="$STAGE_TMP/setup_older"
  rm -rf "$older"
  mkdir -p "$older"
  cp "$WIN_BUILD/src/XR_APILAYER_NOVENDOR_Kestrovix.dll" "$older/"
  printf 'older build' >>"$older/XR_APILAYER_NOVENDOR_Kestrovix.dll"
  makensis -V1 -INPUTCHARSET UTF8 -DVERSION=0.1.0 -DVERSION_NUMBER=0.1.0 \
    "-DOUTPUT_FILE=$older/Kestrovix-0.1.0-Setup.exe" "-DLAYER_DLL=$older/XR_APILAYER_NOVENDOR_Kestrovix.dll" \
    "-DLAYER_MANIFEST=$WIN_BUILD/src/$SETUP_MANIFEST" \
    "-DCONSUMER=$WIN_BUILD/tools/consumer/kestrovix_mirror_consumer.exe" \
    "-DPROTOCOL_NOTES=$SOURCE_DIR/docs/consumer-protocol.md" \
    "-DREADME=$SOURCE_DIR/installer/readme.txt" "-DLICENSE=$SOURCE_DIR/LICENSE" \
    "-DNOTICES=$SOURCE_DIR/THIRD-PARTY-NOTICES.txt" "$SOURCE_DIR/installer/kestrovix.nsi" ||
    fail "makensis could not build the older Setup" || return
  setup_expect_exit 0 "the older Setup /S" run_wine 120 "$older/Kestrovix-0.1.0-Setup.exe" /S || return
  local folder
  folder=$(setup_folder HKLM)
  cmp -s "$folder/XR_APILAYER_NOVENDOR_Kestrovix.dll" "$older/XR_APILAYER_NOVENDOR_Kestrovix.dll" ||
    fail "the older Setup did not install its DLL" || return
  [[ $(setup_value HKLM "$SETUP_UNINSTALL_KEY" DisplayVersion) == 0.1.0 ]] ||
    fail "the older Setup's entry shows $(setup_value HKLM "$SETUP_UNINSTALL_KEY" DisplayVersion)" || return

  local developer_manifest='C:\kestrovix-build\XR_APILAYER_NOVENDOR_Kestrovix.json'
  mkdir -p "$(dirname "$(setup_unix_path "$developer_manifest")")"
  cp "$WIN_BUILD/src/$SETUP_MANIFEST" "$(setup_unix_path "$developer_manifest")"
  setup_add_registration HKLM "$developer_manifest" 0

  setup_expect_exit 0 "Setup /S over 0.1.0" setup_run /S || return
  setup_check_installed HKLM || return
  [[ -f $(setup_unix_path "$developer_manifest") ]] || fail "Setup deleted the developer's manifest" || return
  rm -r "$(dirname "$(setup_unix_path "$developer_manifest")")"
  setup_check_foreign_registrations
}

# While a program holds the installed DLL or consumer, neither Setup nor
# the uninstaller changes anything.
case_setup_refuses_while_the_layer_is_in_use() {
  setup_enter_prefix
  local folder holder output="$STAGE_TMP/setup_holder.out"
  folder=$(setup_folder HKLM)
  local -A before
  local file
  for file in "${SETUP_FILES[@]}"; do
    before[$file]=$(md5sum <"$folder/$file")
  done
  for holder in hello_xr consumer; do
    local log
    log=$(setup_layer_log)
    rm -f "$log"
    case $holder in
      hello_xr)
        local holder_image=hello_xr.exe
        setup_hello_xr "$output" 0 &
        local holder_pid=$!
        local waited
        for ((waited = 0; waited < 600; ++waited)); do
          grep -qs "layer ((v" "$log" && break
          sleep 0.1
        done
        grep -qs "layer ((v" "$log" || fail "hello_xr did not load the layer" || return
        ;;
      consumer)
        local holder_image=kestrovix_mirror_consumer.exe
        run_wine 120 "$folder/kestrovix_mirror_consumer.exe" --seconds 60 >"$output" 2>&1 &
        local holder_pid=$!
        local waited
        for ((waited = 0; waited < 600; ++waited)); do
          grep -qs '^Mirror block' "$output" && break
          sleep 0.1
        done
        grep -qs '^Mirror block' "$output" || fail "the installed consumer did not start: $(head -n 1 "$output")" || return
        ;;
    esac
    setup_expect_exit $SETUP_EXIT_IN_USE "Setup /S while $holder runs" setup_run /S || return
    setup_expect_exit $SETUP_EXIT_IN_USE "the uninstaller while $holder runs" setup_uninstall_in_place HKLM || return
    run_wine 30 taskkill /F /IM "$holder_image" >/dev/null 2>&1 || true
    wait "$holder_pid" || true
    for file in "${SETUP_FILES[@]}"; do
      [[ -f $folder/$file && $(md5sum <"$folder/$file") == "${before[$file]}" ]] ||
        fail "$file changed although $holder held the installation" || return
    done
    setup_check_installed HKLM || return
  done
}

case_setup_refuses_the_current_user_while_installed_for_all_users() {
  setup_enter_prefix
  setup_expect_exit $SETUP_EXIT_OTHER_SCOPE "Setup /S /CurrentUser" setup_run /S /CurrentUser || return
  setup_check_absent HKCU || return
  setup_check_installed HKLM
}

case_setup_uninstalls_for_all_users() {
  setup_enter_prefix
  setup_uninstall HKLM || fail "the uninstaller failed" || return
  setup_check_absent HKLM || return
  setup_check_foreign_registrations
}

# The loader reads the current user's layers only in processes that are
# not elevated, and Wine runs every process elevated: no loader run here.
case_setup_installs_for_the_current_user() {
  setup_enter_prefix
  setup_expect_exit 0 "Setup /S /CurrentUser" setup_run /S /CurrentUser || return
  setup_check_installed HKCU || return
  setup_check_absent HKLM
}

case_setup_refuses_all_users_while_installed_for_the_current_user() {
  setup_enter_prefix
  setup_expect_exit $SETUP_EXIT_OTHER_SCOPE "Setup /S" setup_run /S || return
  setup_check_absent HKLM || return
  setup_check_installed HKCU
}

# Last: nothing of ours is left in the prefix but the layer's log, which
# the layer writes for each user outside the installation.
case_setup_uninstalls_for_the_current_user_and_leaves_nothing() {
  setup_enter_prefix
  setup_uninstall HKCU || fail "the uninstaller failed" || return
  setup_check_absent HKCU || return
  setup_check_absent HKLM || return
  setup_check_foreign_registrations || return
  # The server writes the registry files when it ends.
  wineserver -w
  local leftovers
  leftovers=$(cd "$WINEPREFIX/drive_c" && find . -iname '*kestrovix*' ! -iname 'XR_APILAYER_NOVENDOR_Kestrovix.log')
  [[ -z $leftovers ]] || fail "left on disk: ${leftovers//$'\n'/ }" || return
  leftovers=$(grep -ih kestrovix "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | grep -v '^"ActiveRuntime"=' || true)
  [[ -z $leftovers ]] || fail "left in the registry: ${leftovers//$'\n'/ }" || return
  rm -rf "$WINEPREFIX"
}

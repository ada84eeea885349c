#!/usr/bin/env bash
# .ci/check-shared-memory-left names what its run left, and leaves alone what
# a live process holds, what was there before the run and what another user
# made. The fixtures stand in a folder of their own in place of /dev/shm, so
# that no process's sweep of unheld names meets them and a killed run of this
# test leaves nothing there.
set -euo pipefail
check=$1

folder=$(mktemp -d)
holder=
cleanup() {
  if [[ -n $holder ]]; then kill "$holder" 2>/dev/null || true; fi
  rm -rf "$folder"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

judge() {
  KESTROVIX_SHARED_MEMORY_DIR=$folder "$@" "$check" 2>&1
}

: >"$folder/standin-mapping-before"
touch -d '1 hour ago' "$folder/standin-mapping-before"
run_started=$(mktemp)
touch -d '1 minute ago' "$run_started"
: >"$folder/standin-mapping-leftover"
: >"$folder/kestrovix-leftover-of-an-earlier-version"
: >"$folder/standin-texture-held"
sleep 300 3<"$folder/standin-texture-held" &
holder=$!
for _ in $(seq 1 300); do
  [[ -e /proc/$holder/fd/3 ]] && break
  sleep 0.1
done
[[ -e /proc/$holder/fd/3 ]] || fail "the holder never opened its name"
foreign=false
if [[ $(id -u) -eq 0 ]]; then
  : >"$folder/standin-mapping-foreign"
  chown 65534 "$folder/standin-mapping-foreign"
  foreign=true
fi

output=$(judge env KESTROVIX_RUN_STARTED="$run_started") && status=0 || status=$?
rm -f "$run_started"
echo "$output"
[[ $status -ne 0 ]] || fail "names left by the run did not fail the check"
grep -qF "$folder/standin-mapping-leftover" <<<"$output" || fail "the run's leftover is not named"
grep -qF "$folder/kestrovix-leftover-of-an-earlier-version" <<<"$output" ||
  fail "the run's leftover with an earlier version's prefix is not named"
! grep -qF "$folder/standin-texture-held" <<<"$output" || fail "a name a live process holds is named"
! grep -qF "$folder/standin-mapping-before" <<<"$output" || fail "a name from before the run is named"
if $foreign; then
  ! grep -qF "$folder/standin-mapping-foreign" <<<"$output" || fail "another user's name is named"
else
  echo "not root: no name of another user can be made, that case is left out"
fi

# Run by hand, without the run's start, every name of the user is judged.
output=$(judge env -u KESTROVIX_RUN_STARTED) || true
grep -qF "$folder/standin-mapping-before" <<<"$output" || fail "by hand, an older leftover of the user is not named"
echo "PASS"

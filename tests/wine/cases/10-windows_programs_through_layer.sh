# The demo application and hello_xr through the layer: the same output as
# without it (case applications_with_layer_disabled ran them so), and a log
# that shows the mirror made and Wine's sharing failures reported once.

# What the layer's log of one run must show: the mirror device and its
# pipeline made, and the sharing failures (Wine shares no textures between
# devices) reported, once per swapchain, not at every frame.
check_layer_log() {
  local name=$1 messages=$2
  [[ -f $messages ]] || fail "the layer wrote no log in $name"
  grep -qx 'init: D3D11CreateDevice created' "$messages" || fail "$name: the mirror device was not made"
  local broken='^(Error: D3DCompile failed|Mirror unavailable)'
  ! grep -qE "$broken" "$messages" || fail "$name: no mirror pipeline: $(grep -m 1 -E "$broken" "$messages")"
  grep -qE '(GetSharedHandle|CreateSharedHandle|OpenSharedResource)' "$messages" ||
    fail "$name: the log does not report the sharing failures"
  local swapchains most_repeated
  swapchains=$(grep -c '^xrCreateSwapchain$' "$messages")
  most_repeated=$(sort "$messages" | uniq -c | sort -rn | head -n 1)
  [[ $(awk '{ print $1 }' <<<"$most_repeated") -le $swapchains ]] ||
    fail "$name: a log line repeats more often than the $swapchains swapchains: $most_repeated"
}

case_applications_through_layer() {
  run_applications with_layer
  local name without with
  while read -r name _; do
    without="$STAGE_TMP/outputs/$name.without_layer"
    with="$STAGE_TMP/outputs/$name.with_layer"
    [[ -f $without ]] || fail "no output of $name without the layer to compare with"
    diff -q "$without" "$with" >/dev/null ||
      fail "$name's output differs through the layer: $(diff "$without" "$with" | grep -m 1 '^[<>]')"
    check_layer_log "$name" "$with.log"
  done < <(application_runs)
}

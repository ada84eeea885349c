# The demo application on Vulkan (Wine's winevulkan over the host's driver)
# through the layer, with the consumer alive: the same output and exit status
# as without the layer, and a log that shows what the layer did with the
# Vulkan session. Wine's Vulkan offers no VK_KHR_external_memory_win32 or
# VK_KHR_external_semaphore_win32, so the layer says once why the device is
# not mirrored and leaves it alone; a Wine that has them must show the mirror.

readonly VULKAN_FRAMES=120

# Runs the demo on Vulkan, keeping its comparable output as
# $STAGE_TMP/outputs/demo_vulkan.<suffix> and the layer's log messages, if it
# wrote any, as <suffix>.log.
run_vulkan_demo() {
  local suffix=$1 log status=0
  log=$(layer_log)
  rm -f "$log"
  mkdir -p "$STAGE_TMP/outputs"
  local out="$STAGE_TMP/outputs/demo_vulkan.$suffix"
  KESTROVIX_SIM_FRAMES=$((VULKAN_FRAMES + 10)) run_wine 120 "$DEMO_APP" --api vulkan --frames "$VULKAN_FRAMES" \
    >"$out.out" 2>"$out.err" || status=$?
  [[ $status -eq 0 ]] || fail "the Vulkan demo $suffix exited with $status: $(head -n 1 "$out.err")"
  {
    comparable_output "$out.out"
    echo "--- error output"
    comparable_output "$out.err"
  } >"$out"
  if [[ -f $log ]]; then
    log_messages "$log" >"$out.log"
  fi
}

case_vulkan_demo_through_layer() {
  start_consumer
  DISABLE_XR_APILAYER_NOVENDOR_Kestrovix=1 run_vulkan_demo without_layer
  run_vulkan_demo with_layer
  stop_consumer
  local without="$STAGE_TMP/outputs/demo_vulkan.without_layer" with="$STAGE_TMP/outputs/demo_vulkan.with_layer"
  grep -q "^Runtime: Kestrovix Simulated Headset, graphics: XR_KHR_vulkan_enable2$" "$without" ||
    fail "the demo did not run on Vulkan: $(head -n 1 "$without")"
  grep -q "^Session ended after $VULKAN_FRAMES frames$" "$without" ||
    fail "the Vulkan demo did not end after $VULKAN_FRAMES frames"
  diff -q "$without" "$with" >/dev/null ||
    fail "the Vulkan demo's output differs through the layer: $(diff "$without" "$with" | grep -m 1 '^[<>]')"
  [[ ! -e $without.log ]] || fail "the disabled layer wrote a log"

  local messages="$with.log"
  [[ -f $messages ]] || fail "the layer wrote no log"
  grep -qxF "Requested extension: XR_KHR_vulkan_enable2" "$messages" || fail "the layer did not see the Vulkan session"
  local reasons
  reasons=$(grep -cE '^(The Vulkan device [0-9A-Fa-f]+ is not mirrored: |Vulkan swapchains are not mirrored: )' \
    "$messages" || true)
  if grep -qE '^Shared handle: 0x[0-9A-Fa-f]{16}$' "$messages"; then
    [[ $reasons -eq 0 ]] || fail "the layer published a mirror and said it does not mirror"
  else
    [[ $reasons -eq 1 ]] || fail "$reasons lines say why the Vulkan session is not mirrored, 1 expected"
    grep -qE '^The Vulkan device [0-9a-fA-F]+ is not mirrored: its physical device lacks VK_KHR_external_memory_win32 VK_KHR_external_semaphore_win32$' \
      "$messages" || fail "unexpected reason: $(grep -m 1 -E 'not mirrored' "$messages")"
  fi
  local swapchains most_repeated
  swapchains=$(grep -c '^xrCreateSwapchain$' "$messages")
  most_repeated=$(sort "$messages" | uniq -c | sort -rn | head -n 1)
  [[ $(awk '{ print $1 }' <<<"$most_repeated") -le $swapchains ]] ||
    fail "a log line repeats more often than the $swapchains swapchains: $most_repeated"
}

# Writes a Linux layer manifest of the given kind (explicit or implicit) that
# points the loader at the built layer module.
function(kestrovix_generate_layer_manifest kind output)
  set(KESTROVIX_LAYER_LIBRARY "$<TARGET_FILE:XR_APILAYER_NOVENDOR_Kestrovix>")
  set(unresolved "${CMAKE_CURRENT_BINARY_DIR}/manifest_templates/${kind}.json")
  configure_file("${PROJECT_SOURCE_DIR}/manifest/linux/${kind}.json.in" "${unresolved}" @ONLY)
  file(GENERATE OUTPUT "${output}" INPUT "${unresolved}")
endfunction()

# Writes the Windows layer manifest beside the built DLL, which it names
# relative to itself; the installer and install.ps1 ship the two together.
function(kestrovix_generate_windows_layer_manifest)
  set(unresolved "${CMAKE_CURRENT_BINARY_DIR}/manifest_templates/XR_APILAYER_NOVENDOR_Kestrovix.json")
  configure_file("${PROJECT_SOURCE_DIR}/manifest/XR_APILAYER_NOVENDOR_Kestrovix.json.in" "${unresolved}" @ONLY)
  file(GENERATE OUTPUT "$<TARGET_FILE_DIR:XR_APILAYER_NOVENDOR_Kestrovix>/XR_APILAYER_NOVENDOR_Kestrovix.json"
       INPUT "${unresolved}")
endfunction()

# Writes a Linux layer manifest of the given kind (explicit or implicit) that
# points the loader at the built layer module.
function(kestrovix_generate_layer_manifest kind output)
  set(KESTROVIX_LAYER_LIBRARY "$<TARGET_FILE:XR_APILAYER_NOVENDOR_Kestrovix>")
  set(unresolved "${CMAKE_CURRENT_BINARY_DIR}/manifest_templates/${kind}.json")
  configure_file("${PROJECT_SOURCE_DIR}/manifest/linux/${kind}.json.in" "${unresolved}" @ONLY)
  file(GENERATE OUTPUT "${output}" INPUT "${unresolved}")
endfunction()

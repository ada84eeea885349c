# Derives every form of the project's version from the number in project()
# and KESTROVIX_VERSION_LABEL: the text the layer logs, the manifests'
# implementation_version and the installer's version.

if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "The project's version (${PROJECT_VERSION}) must be major.minor.patch.")
endif()

# "0.2.0-beta": the number with the label, as the layer reports it.
set(KESTROVIX_VERSION_TEXT "${PROJECT_VERSION}")
if(KESTROVIX_VERSION_LABEL)
  string(APPEND KESTROVIX_VERSION_TEXT "-${KESTROVIX_VERSION_LABEL}")
endif()

# The loader reads a manifest's implementation_version as one unsigned
# integer, so the number becomes major * 10000 + minor * 100 + patch.
foreach(part MINOR PATCH)
  if(PROJECT_VERSION_${part} GREATER_EQUAL 100)
    message(FATAL_ERROR "The ${part} part of the version (${PROJECT_VERSION}) must stay below 100.")
  endif()
endforeach()
math(EXPR KESTROVIX_IMPLEMENTATION_VERSION
     "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")

# The version text for code: the layer's objects and the tests that check
# what the layer reports.
add_library(kestrovix_version INTERFACE)
target_compile_definitions(kestrovix_version INTERFACE "KESTROVIX_VERSION_TEXT=\"${KESTROVIX_VERSION_TEXT}\"")

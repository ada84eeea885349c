# Makes hello_xr's Direct3D 12 plugin compile its shaders for shader model
# 5.0: Wine's D3DCompile knows no 5.1 targets, and the shaders need nothing
# of 5.1.
#   cmake -DSOURCE_DIR=<OpenXR-SDK-Source> -P use_shader_model_5_0.cmake
set(plugin "${SOURCE_DIR}/src/tests/hello_xr/graphicsplugin_d3d12.cpp")
file(READ "${plugin}" text)
string(REPLACE "\"vs_5_1\"" "\"vs_5_0\"" patched "${text}")
string(REPLACE "\"ps_5_1\"" "\"ps_5_0\"" patched "${patched}")
if(patched STREQUAL text)
  if(text MATCHES "\"vs_5_0\"")
    return()
  endif()
  message(FATAL_ERROR "${plugin} no longer names the vs_5_1 and ps_5_1 targets")
endif()
file(WRITE "${plugin}" "${patched}")

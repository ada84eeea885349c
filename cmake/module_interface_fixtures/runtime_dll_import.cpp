// A DLL linked against the compiler's C++ runtime DLL instead of statically.
#include <string>

extern "C" __declspec(dllexport) int xrNegotiateLoaderApiLayerInterface(const char* apiLayerName) {
  return static_cast<int>(std::string(apiLayerName).size());
}

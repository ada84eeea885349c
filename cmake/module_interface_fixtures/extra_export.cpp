// A module that exports a second function beside the negotiation entry.
#if defined(_WIN32)
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FIXTURE_EXPORT int xrNegotiateLoaderApiLayerInterface() {
  return 0;
}

FIXTURE_EXPORT int xrGetInstanceProcAddr() {
  return 0;
}

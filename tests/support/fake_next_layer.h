// A programmable next layer: what the layer under test sees below itself.
// Every function records its call, returns a result a test may set, and
// hands out handles of its own; lookups fail on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform_api.h"

namespace kestrovix_test {

struct RecordedCall {
    std::string function;
    std::uint64_t handle;  // the first handle argument, 0 if none
};

// What the next layer received at instance creation, copied out.
struct ReceivedInstanceCreation {
    const XrInstanceCreateInfo* info = nullptr;  // the pointer passed
    const XrApiLayerCreateInfo* apiLayerInfo = nullptr;
    const XrApiLayerNextInfo* nextInfo = nullptr;  // apiLayerInfo->nextInfo
    const char* const* extensionNamesPointer = nullptr;
    std::vector<std::string> extensionNames;
    std::vector<std::string> apiLayerNames;
    std::string applicationName;
    const void* next = nullptr;
};

class FakeNextLayer {
public:
    // One next layer per test process, as the layer object is one per process.
    static FakeNextLayer& Get();

    PFN_xrGetInstanceProcAddr GetInstanceProcAddr() const;
    PFN_xrCreateApiLayerInstance CreateApiLayerInstance() const;

    // Programming.
    void SetResult(const std::string& function, XrResult result) { _results[function] = result; }
    XrResult ResultOf(const std::string& function) const;
    void FailLookup(const std::string& function, XrResult result = XR_ERROR_FUNCTION_UNSUPPORTED) {
        _failedLookups[function] = result;
    }
    // The function throws instead of returning (after recording its call).
    void Throw(const std::string& function, std::function<void()> thrower) { _throwers[function] = std::move(thrower); }
    std::string runtimeName = "Fake Runtime";
    XrVersion runtimeVersion = XR_MAKE_VERSION(1, 2, 3);

    // Recording.
    const std::vector<RecordedCall>& Calls() const { return _calls; }
    std::size_t CallCount(const std::string& function) const;
    std::vector<std::string> CallNames() const;
    const ReceivedInstanceCreation& ReceivedCreation() const { return _received; }
    std::vector<std::string> LookedUpNames() const { return _lookups; }

    // Handles handed out.
    XrInstance instance = reinterpret_cast<XrInstance>(std::uintptr_t{0x1000});

    // Recording entry points used by the fake's functions.
    void Record(const char* function, std::uint64_t handle);
    void ThrowIfProgrammed(const std::string& function) const;
    void RecordLookup(const char* name) { _lookups.emplace_back(name); }
    XrResult LookupFailure(const char* name) const;
    void RecordCreation(const XrInstanceCreateInfo* info, const XrApiLayerCreateInfo* apiLayerInfo);

private:
    FakeNextLayer() = default;

    std::map<std::string, XrResult> _results;
    std::map<std::string, XrResult> _failedLookups;
    std::map<std::string, std::function<void()>> _throwers;
    std::vector<RecordedCall> _calls;
    std::vector<std::string> _lookups;
    ReceivedInstanceCreation _received;
};

}  // namespace kestrovix_test

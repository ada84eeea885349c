// Instance, system, view configuration, path and event functions.
#include <cstdio>
#include <cstring>

#include <openxr/openxr_reflection.h>

#include "entry_points.h"
#include "runtime.h"
#include "platform_services.h"

namespace kestrovix_sim {

namespace {

struct OfferedExtension {
    const char* name;
    uint32_t version;
};

// The one list behind both the extension enumeration and the check in CreateInstance, so an entry
// added here is at once advertised and accepted. The Vulkan entries exist only in builds with
// KESTROVIX_SIM_VULKAN on.
const OfferedExtension kExtensions[] = {
    {XR_KHR_D3D11_ENABLE_EXTENSION_NAME, XR_KHR_D3D11_enable_SPEC_VERSION},
    {XR_KHR_D3D12_ENABLE_EXTENSION_NAME, XR_KHR_D3D12_enable_SPEC_VERSION},
#if KESTROVIX_SIM_VULKAN
    {XR_KHR_VULKAN_ENABLE_EXTENSION_NAME, XR_KHR_vulkan_enable_SPEC_VERSION},
    {XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_KHR_vulkan_enable2_SPEC_VERSION},
#endif
};

bool IsOfferedExtension(const char* name) {
    for (const OfferedExtension& extension : kExtensions) {
        if (std::strcmp(extension.name, name) == 0) return true;
    }
    return false;
}

// Looks at no more than capacity characters, so an unterminated array is caught before a string
// function can run past its end. The search stops at the first terminator, so a shorter string is
// not read beyond it.
bool HasTerminator(const char* text, size_t capacity) { return std::memchr(text, '\0', capacity) != nullptr; }

// A valid instance and system, or the error that says which is not.
XrResult CheckSystem(XrInstance instance, XrSystemId systemId) {
    if (State().instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    return XR_SUCCESS;
}

// Checks in a fixed order: instance handle, system, then view configuration. Every type other than
// primary stereo gets the same error, whether OpenXR defines it or not.
XrResult CheckStereoConfiguration(XrInstance instance, XrSystemId systemId, XrViewConfigurationType type) {
    if (const XrResult result = CheckSystem(instance, systemId); XR_FAILED(result)) return result;
    return type == XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO ? XR_SUCCESS : XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
}

// Well-formed paths: "/" then components of lower-case letters, digits,
// '-', '_' and '.', separated by single slashes; no trailing slash; no
// component made of dots only.
bool IsWellFormedPath(const char* path) {
    // Also turns away the empty string, whose first character is the terminator.
    if (path[0] != '/') return false;
    const char* componentStart = path + 1;
    for (const char* character = path + 1;; ++character) {
        // The terminator closes a component just as a slash does, so the last one gets the same
        // checks. For "/user/hand" the first component ends at the second slash with length 4, the
        // next at the terminator with length 4, and the path is accepted.
        if (*character == '/' || *character == '\0') {
            const size_t length = static_cast<size_t>(character - componentStart);
            // A zero length means "/" alone, a doubled slash or a trailing slash.
            if (length == 0) return false;
            // strspn counts the leading dots and cannot pass the component's end, since a slash or
            // terminator stops it. ".." gives 2 of 2 and is refused; "..a" gives 2 of 3 and
            // passes.
            if (std::strspn(componentStart, ".") >= length) return false;
            if (*character == '\0') return true;
            componentStart = character + 1;
            continue;
        }
        const char c = *character;
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed) return false;
    }
}

// Applied by the OpenXR reflection lists to each enumerator, giving one case that returns the
// enumerator's spelling. The lists also pass the value, which is not needed here.
#define KESTROVIX_SIM_NAME_CASE(name, value) \
    case name:                               \
        return #name;

// Returns nullptr for a value the OpenXR headers do not list; ResultToString then builds a name
// from the number.
const char* ResultName(XrResult value) {
    switch (value) {
        XR_LIST_ENUM_XrResult(KESTROVIX_SIM_NAME_CASE) default : return nullptr;
    }
}

const char* StructureTypeName(XrStructureType value) {
    switch (value) {
        XR_LIST_ENUM_XrStructureType(KESTROVIX_SIM_NAME_CASE) default : return nullptr;
    }
}

#undef KESTROVIX_SIM_NAME_CASE

}  // namespace

// Reports an empty list: the runtime itself offers no API layers.
XRAPI_ATTR XrResult XRAPI_CALL EnumerateApiLayerProperties(uint32_t capacity, uint32_t* count,
                                                           XrApiLayerProperties* properties) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        return WriteArray(std::vector<XrApiLayerProperties>(), capacity, count, properties);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity,
                                                                    uint32_t* count, XrExtensionProperties* properties) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        // With no layers offered, no layer name can match; only null, which asks for the runtime's
        // own extensions, goes on.
        if (layerName != nullptr) return XR_ERROR_API_LAYER_NOT_PRESENT;
        // The count is written before the capacity is looked at, so a caller whose array is too
        // small still learns the size it needs. A capacity of 0 is the plain size query and
        // succeeds without touching properties.
        if (count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        *count = static_cast<uint32_t>(std::size(kExtensions));
        if (capacity == 0) return XR_SUCCESS;
        if (capacity < std::size(kExtensions)) return XR_ERROR_SIZE_INSUFFICIENT;
        if (properties == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        // Every element's type is checked before the first is filled, so a wrong one leaves the
        // whole array unchanged. Elements beyond the number of extensions are neither checked nor
        // written.
        for (size_t i = 0; i < std::size(kExtensions); ++i) {
            if (properties[i].type != XR_TYPE_EXTENSION_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
        }
        for (size_t i = 0; i < std::size(kExtensions); ++i) {
            CopyName(properties[i].extensionName, XR_MAX_EXTENSION_NAME_SIZE, kExtensions[i].name);
            properties[i].extensionVersion = kExtensions[i].version;
        }
        return XR_SUCCESS;
    });
}

// All checks come before the object is added to the runtime's state. An early return frees the
// unfinished object and leaves *instance unwritten, so no handle to a half-made instance gets out.
XRAPI_ATTR XrResult XRAPI_CALL CreateInstance(const XrInstanceCreateInfo* createInfo, XrInstance* instance) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (createInfo == nullptr || instance == nullptr || createInfo->type != XR_TYPE_INSTANCE_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        const XrApplicationInfo& application = createInfo->applicationInfo;
        // Comes before the names are used as strings, as both are fixed-size arrays filled by the
        // application.
        if (!HasTerminator(application.applicationName, XR_MAX_APPLICATION_NAME_SIZE) ||
            !HasTerminator(application.engineName, XR_MAX_ENGINE_NAME_SIZE)) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // An empty application name has its own error code; an empty engine name is allowed.
        if (application.applicationName[0] == '\0') return XR_ERROR_NAME_INVALID;
        // Only the major version counts: 1.0 and 1.1 are both accepted, 2.0 is refused.
        if (XR_VERSION_MAJOR(application.apiVersion) != 1) return XR_ERROR_API_VERSION_UNSUPPORTED;
        // A null name array is fine as long as the count is 0.
        if (createInfo->enabledExtensionCount != 0 && createInfo->enabledExtensionNames == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        auto object = std::make_unique<InstanceObject>();
        for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
            const char* name = createInfo->enabledExtensionNames[i];
            if (name == nullptr) return XR_ERROR_VALIDATION_FAILURE;
            // One unknown extension fails the whole call, even when the names before it were
            // accepted.
            if (!IsOfferedExtension(name)) return XR_ERROR_EXTENSION_NOT_PRESENT;
            object->enabledExtensions.insert(name);
        }
        *instance = State().Add(State().instances, std::move(object));
        return XR_SUCCESS;
    });
}

// Takes down everything that belongs to the instance before the instance itself: sessions with
// their children, then action sets with their actions. Objects of other instances stay, because
// each selection compares the owner's handle.
XRAPI_ATTR XrResult XRAPI_CALL DestroyInstance(XrInstance instance) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        if (state.instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
        for (XrSession session : state.sessions.Select([&](const SessionObject& s) { return s.instance == instance; })) {
            // Runs while the session is still registered, as the children are looked up by its
            // handle.
            DestroySessionChildren(session);
            state.sessions.Remove(session);
        }
        for (XrActionSet set : state.actionSets.Select([&](const ActionSetObject& s) { return s.instance == instance; })) {
            // Actions know their set, not the instance, so they are found through each set and
            // removed before it.
            for (XrAction action : state.actions.Select([&](const ActionObject& a) { return a.actionSet == set; })) {
                state.actions.Remove(action);
            }
            state.actionSets.Remove(set);
        }
        state.instances.Remove(instance);
        // Reached only when a valid instance was destroyed; a bad handle returns earlier and saves
        // nothing.
        SaveTraceRecording();
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
        // The caller must set the structure's type beforehand; the call fills in only the version
        // and the name.
        if (properties == nullptr || properties->type != XR_TYPE_INSTANCE_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
        properties->runtimeVersion = kRuntimeVersion;
        CopyName(properties->runtimeName, XR_MAX_RUNTIME_NAME_SIZE, kRuntimeName);
        return XR_SUCCESS;
    });
}

// Hands out one event per call, oldest first. Applications call it until it returns
// XR_EVENT_UNAVAILABLE, which is a success code and leaves the buffer unchanged.
XRAPI_ATTR XrResult XRAPI_CALL PollEvent(XrInstance instance, XrEventDataBuffer* eventData) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        InstanceObject* object = State().instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        // Delivering an event overwrites the buffer's type with the event's own, so the caller
        // must set it back to XR_TYPE_EVENT_DATA_BUFFER before the next poll or it fails here.
        if (eventData == nullptr || eventData->type != XR_TYPE_EVENT_DATA_BUFFER) return XR_ERROR_VALIDATION_FAILURE;
        if (object->events.empty()) return XR_EVENT_UNAVAILABLE;
        // The queue is copied out as session state events; changing the copy to a larger structure
        // must stop the build rather than overrun the caller's buffer.
        static_assert(sizeof(XrEventDataSessionStateChanged) <= sizeof(XrEventDataBuffer), "event fits the buffer");
        std::memcpy(eventData, &object->events.front(), sizeof(XrEventDataSessionStateChanged));
        // Removed only after the copy, which reads from the queue's front element.
        object->events.pop_front();
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL ResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (buffer == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        if (const char* name = ResultName(value)) {
            CopyName(buffer, XR_MAX_RESULT_STRING_SIZE, name);
        } else {
            // A value without a name still yields a string, with its sign choosing the wording:
            // 12345 becomes "XR_UNKNOWN_SUCCESS_12345" and -12345 becomes
            // "XR_UNKNOWN_FAILURE_-12345". snprintf keeps the result within the buffer and
            // terminated.
            std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_%s_%d", XR_SUCCEEDED(value) ? "UNKNOWN_SUCCESS" : "UNKNOWN_FAILURE",
                          static_cast<int>(value));
        }
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL StructureTypeToString(XrInstance instance, XrStructureType value,
                                                     char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (buffer == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        if (const char* name = StructureTypeName(value)) {
            CopyName(buffer, XR_MAX_STRUCTURE_NAME_SIZE, name);
        } else {
            // An unlisted value is no error either: 12345 gives "XR_UNKNOWN_STRUCTURE_TYPE_12345".
            std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_UNKNOWN_STRUCTURE_TYPE_%d", static_cast<int>(value));
        }
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (getInfo == nullptr || systemId == nullptr || getInfo->type != XR_TYPE_SYSTEM_GET_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // There is one system, a head-mounted display, with the same id on every call. Handheld is
        // a real form factor that is not offered, so it gets a different error from a value that
        // is no form factor this code knows.
        switch (getInfo->formFactor) {
            case XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY:
                *systemId = kSystemId;
                return XR_SUCCESS;
            case XR_FORM_FACTOR_HANDHELD_DISPLAY:
                return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
            default:
                return XR_ERROR_VALIDATION_FAILURE;
        }
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetSystemProperties(XrInstance instance, XrSystemId systemId,
                                                   XrSystemProperties* properties) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (const XrResult result = CheckSystem(instance, systemId); XR_FAILED(result)) return result;
        if (properties == nullptr || properties->type != XR_TYPE_SYSTEM_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
        properties->systemId = kSystemId;
        properties->vendorId = 0;
        CopyName(properties->systemName, XR_MAX_SYSTEM_NAME_SIZE, kSystemName);
        // The order is height, width, layer count. Height and width share one limit here; should
        // they ever differ, height has to stay first.
        properties->graphicsProperties = {kMaxImageSize, kMaxImageSize, kMaxLayerCount};
        // Orientation and position tracking are both reported as available.
        properties->trackingProperties = {XR_TRUE, XR_TRUE};
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId systemId,
                                                              XrViewConfigurationType viewConfigurationType,
                                                              uint32_t capacity, uint32_t* count,
                                                              XrEnvironmentBlendMode* modes) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (const XrResult result = CheckStereoConfiguration(instance, systemId, viewConfigurationType);
            XR_FAILED(result)) {
            return result;
        }
        // Opaque is the only blend mode, so applications cannot ask for see-through.
        return WriteArray(std::vector<XrEnvironmentBlendMode>{XR_ENVIRONMENT_BLEND_MODE_OPAQUE}, capacity, count, modes);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurations(XrInstance instance, XrSystemId systemId, uint32_t capacity,
                                                           uint32_t* count, XrViewConfigurationType* types) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (const XrResult result = CheckSystem(instance, systemId); XR_FAILED(result)) return result;
        // Must agree with CheckStereoConfiguration, which refuses every type not listed here.
        return WriteArray(std::vector<XrViewConfigurationType>{XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO}, capacity,
                          count, types);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetViewConfigurationProperties(XrInstance instance, XrSystemId systemId,
                                                              XrViewConfigurationType viewConfigurationType,
                                                              XrViewConfigurationProperties* properties) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (const XrResult result = CheckStereoConfiguration(instance, systemId, viewConfigurationType);
            XR_FAILED(result)) {
            return result;
        }
        if (properties == nullptr || properties->type != XR_TYPE_VIEW_CONFIGURATION_PROPERTIES) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // Can only be primary stereo by now, since the check above refused the rest.
        properties->viewConfigurationType = viewConfigurationType;
        properties->fovMutable = XR_FALSE;
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                               XrViewConfigurationType viewConfigurationType,
                                                               uint32_t capacity, uint32_t* count,
                                                               XrViewConfigurationView* views) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (const XrResult result = CheckStereoConfiguration(instance, systemId, viewConfigurationType);
            XR_FAILED(result)) {
            return result;
        }
        // Same order as in EnumerateInstanceExtensionProperties: count first, then the size query,
        // then the capacity, then the array and its element types.
        if (count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        *count = kViewCount;
        if (capacity == 0) return XR_SUCCESS;
        if (capacity < kViewCount) return XR_ERROR_SIZE_INSUFFICIENT;
        if (views == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        for (uint32_t i = 0; i < kViewCount; ++i) {
            if (views[i].type != XR_TYPE_VIEW_CONFIGURATION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        }
        // Both the recommended and the largest values are the same for every view, so one
        // swapchain size suits them all. A recommended sample count of 1 means no multisampling.
        for (uint32_t i = 0; i < kViewCount; ++i) {
            views[i].recommendedImageRectWidth = kRecommendedWidth;
            views[i].maxImageRectWidth = kMaxImageSize;
            views[i].recommendedImageRectHeight = kRecommendedHeight;
            views[i].maxImageRectHeight = kMaxImageSize;
            views[i].recommendedSwapchainSampleCount = 1;
            views[i].maxSwapchainSampleCount = kMaxSwapchainSampleCount;
        }
        return XR_SUCCESS;
    });
}

// Gives each distinct string one number per instance, so equal strings compare equal as paths.
XRAPI_ATTR XrResult XRAPI_CALL StringToPath(XrInstance instance, const char* pathString, XrPath* path) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        InstanceObject* object = State().instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (pathString == nullptr || path == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        // The terminator is looked for first because IsWellFormedPath has no length limit of its
        // own. The limit includes the terminator, so the longest accepted string is
        // XR_MAX_PATH_LENGTH - 1 characters.
        if (!HasTerminator(pathString, XR_MAX_PATH_LENGTH) || !IsWellFormedPath(pathString)) {
            return XR_ERROR_PATH_FORMAT_INVALID;
        }
        // Numbers start at 1, as 0 is XR_NULL_PATH. The first string gets 0 + 1 = 1 and the second
        // 2; asking for the first again inserts nothing and returns its 1.
        const auto [entry, inserted] = object->paths.emplace(pathString, object->pathStrings.size() + 1);
        // Appended only for a new string, so the list's size stays equal to the highest number
        // given out. Removing or reordering entries would break that numbering.
        if (inserted) object->pathStrings.push_back(pathString);
        *path = entry->second;
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL PathToString(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count,
                                            char* buffer) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        InstanceObject* object = State().instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        // Paths are numbered per instance, so the number is checked against this instance's own
        // strings before it is looked up.
        if (!object->IsValidPath(path)) return XR_ERROR_PATH_INVALID;
        return WriteString(object->PathString(path), capacity, count, buffer);
    });
}

}  // namespace kestrovix_sim

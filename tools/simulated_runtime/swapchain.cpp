// Swapchains: formats and images come from the session's graphics binding;
// the acquire, wait and release order is checked here.
#include <algorithm>

#include "entry_points.h"
#include "runtime.h"

namespace kestrovix_sim {

namespace {

constexpr XrSwapchainUsageFlags kKnownUsageFlags =
    XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
    XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT |
    XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT | XR_SWAPCHAIN_USAGE_MUTABLE_FORMAT_BIT;

constexpr XrSwapchainCreateFlags kKnownCreateFlags =
    XR_SWAPCHAIN_CREATE_PROTECTED_CONTENT_BIT | XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT;

bool IsStatic(const SwapchainObject& swapchain) {
    return (swapchain.createInfo.createFlags & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT) != 0;
}

// Malformed requests and well-formed but unsupported ones get different errors, and the order of
// the checks decides which one is reported. An unknown flag bit fails validation before the format
// is looked at, and a zero size is reported only once the format has been accepted.
XrResult CheckCreateInfo(const GraphicsBinding& graphics, const XrSwapchainCreateInfo& createInfo) {
    if ((createInfo.createFlags & ~kKnownCreateFlags) != 0 || (createInfo.usageFlags & ~kKnownUsageFlags) != 0) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    if ((createInfo.createFlags & XR_SWAPCHAIN_CREATE_PROTECTED_CONTENT_BIT) != 0) return XR_ERROR_FEATURE_UNSUPPORTED;
    const std::vector<int64_t> formats = graphics.SwapchainFormats();
    if (std::find(formats.begin(), formats.end(), createInfo.format) == formats.end()) {
        return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    }
    if (createInfo.width == 0 || createInfo.height == 0 || createInfo.arraySize == 0 || createInfo.mipCount == 0 ||
        createInfo.sampleCount == 0) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    // Face counts other than 1 and 6 are invalid. A count of 6 is valid but not offered, so it
    // passes here and gets XR_ERROR_FEATURE_UNSUPPORTED below, while a count of 2 stops here.
    if (createInfo.faceCount != 1 && createInfo.faceCount != 6) return XR_ERROR_VALIDATION_FAILURE;
    if (createInfo.faceCount != 1 || !IsOfferedSampleCount(createInfo.sampleCount) ||
        createInfo.width > kMaxImageSize || createInfo.height > kMaxImageSize) {
        return XR_ERROR_FEATURE_UNSUPPORTED;
    }
    return XR_SUCCESS;
}

}  // namespace

// Takes the list from the same binding call that CheckCreateInfo searches, so the formats reported
// here are the ones it accepts.
XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                         int64_t* formats) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        const SessionObject* object = State().sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        return WriteArray(object->graphics->SwapchainFormats(), capacity, count, formats);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                               XrSwapchain* swapchain) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const SessionObject* sessionObject = state.sessions.Find(session);
        if (sessionObject == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (createInfo == nullptr || swapchain == nullptr || createInfo->type != XR_TYPE_SWAPCHAIN_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (const XrResult result = CheckCreateInfo(*sessionObject->graphics, *createInfo); XR_FAILED(result)) {
            return result;
        }
        // The object is added to the state only after its images exist. If creating them fails,
        // the unique_ptr frees it, no handle is made and the caller's output is left unwritten.
        auto object = std::make_unique<SwapchainObject>();
        object->session = session;
        object->createInfo = *createInfo;
        // The extension chain belongs to the caller and may be gone after this call, so the stored
        // copy must not point to it. The binding below still gets the original structure with its
        // chain.
        object->createInfo.next = nullptr;
        const bool isStatic = (createInfo->createFlags & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT) != 0;
        // A static swapchain can be acquired only once, so one image is enough for it.
        const XrResult result = sessionObject->graphics->CreateSwapchainImages(
            *createInfo, isStatic ? 1 : kSwapchainImageCount, object->images);
        if (XR_FAILED(result)) return result;
        *swapchain = state.Add(state.swapchains, std::move(object));
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySwapchain(XrSwapchain swapchain) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        // Looked up first so that an unknown handle returns an error instead of reaching Remove.
        // Images still acquired do not prevent destruction.
        if (State().swapchains.Find(swapchain) == nullptr) return XR_ERROR_HANDLE_INVALID;
        State().swapchains.Remove(swapchain);
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                                        XrSwapchainImageBaseHeader* images) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        const SwapchainObject* object = State().swapchains.Find(swapchain);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        // The count is written before the capacity is checked, so a caller that passes 0 or too
        // small a capacity still learns how many images to make room for.
        const uint32_t imageCount = object->images->Count();
        *count = imageCount;
        if (capacity == 0) return XR_SUCCESS;
        if (capacity < imageCount) return XR_ERROR_SIZE_INSUFFICIENT;
        if (images == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        // Passes the number of images, not the capacity, which may be larger.
        return object->images->Write(images, imageCount);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL AcquireSwapchainImage(XrSwapchain swapchain,
                                                     const XrSwapchainImageAcquireInfo* acquireInfo, uint32_t* index) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        SwapchainObject* object = State().swapchains.Find(swapchain);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        // The acquire info may be null, but one that is given must carry the right type.
        if ((acquireInfo != nullptr && acquireInfo->type != XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO) || index == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        const uint32_t imageCount = object->images->Count();
        // Fails when the application already holds all the images. A static swapchain also fails
        // on a second acquire, even after a release, because everAcquired is not cleared again.
        if (object->acquired.size() == imageCount || (IsStatic(*object) && object->everAcquired)) {
            return XR_ERROR_CALL_ORDER_INVALID;
        }
        *index = object->nextIndex;
        object->acquired.push_back(object->nextIndex);
        // Images are handed out in a ring: with three images, index 2 is followed by 0. Releases
        // take the oldest image first, so as long as the check above finds one free, nextIndex is
        // not among those still acquired.
        object->nextIndex = (object->nextIndex + 1) % imageCount;
        object->everAcquired = true;
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL WaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* waitInfo) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        SwapchainObject* object = State().swapchains.Find(swapchain);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (waitInfo == nullptr || waitInfo->type != XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO) return XR_ERROR_VALIDATION_FAILURE;
        // A wait applies to the oldest acquired image, at the front of the queue. A second wait
        // fails until that image is released, even if others are acquired. The timeout in waitInfo
        // is not consulted, since nothing here blocks.
        if (object->acquired.empty() || object->oldestWaited) return XR_ERROR_CALL_ORDER_INVALID;
        // The compositor never holds an image, so it is ready at once.
        object->oldestWaited = true;
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL ReleaseSwapchainImage(XrSwapchain swapchain,
                                                     const XrSwapchainImageReleaseInfo* releaseInfo) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        SwapchainObject* object = State().swapchains.Find(swapchain);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (releaseInfo != nullptr && releaseInfo->type != XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // This check also protects front() below: oldestWaited is set only while the queue has an
        // entry, and only a release removes entries, so the queue cannot be empty here.
        if (!object->oldestWaited) return XR_ERROR_CALL_ORDER_INVALID;
        object->lastReleased = object->acquired.front();
        object->acquired.pop_front();
        // The front is now a different image, which needs its own wait. After acquiring 0 and 1
        // and waiting once, the first release gives back 0, and a second release fails until
        // another wait covers 1.
        object->oldestWaited = false;
        object->everReleased = true;
        return XR_SUCCESS;
    });
}

}  // namespace kestrovix_sim

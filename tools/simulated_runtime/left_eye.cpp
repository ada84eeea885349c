/*
 * Saves the left eye of one chosen frame as a PNG file and can then hold the caller until someone
 * removes that file. SaveLeftEye takes the first projection layer, has the session's graphics
 * binding read the pixels, and publishes the file by renaming it; each failure is reported on
 * stderr and ends the attempt.
 */
#include "left_eye.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace kestrovix_sim {

namespace {

void ReportNotSaved(uint64_t frame, const char* reason) {
    std::fprintf(stderr, "Kestrovix Simulated Headset: the left eye of frame %llu is not saved: %s\n",
                 static_cast<unsigned long long>(frame), reason);
}

const XrCompositionLayerProjection* FirstProjectionLayer(const XrFrameEndInfo& frameEndInfo) {
    for (uint32_t i = 0; i < frameEndInfo.layerCount; ++i) {
        if (frameEndInfo.layers[i]->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
            // The cast relies on the type just checked, which tells what structure the header
            // begins.
            return reinterpret_cast<const XrCompositionLayerProjection*>(frameEndInfo.layers[i]);
        }
    }
    return nullptr;
}

}  // namespace

// The fallback for bindings that do not override it; its false makes SaveLeftEye give up.
bool GraphicsBinding::ReadPixels(const SwapchainImages&, const XrSwapchainCreateInfo&, uint32_t, const XrRect2Di&,
                                 uint32_t, std::vector<uint8_t>&) const {
    std::fprintf(stderr, "Kestrovix Simulated Headset: only Vulkan swapchain images can be read\n");
    return false;
}

void SaveLeftEye(SessionObject& session, const XrFrameEndInfo& frameEndInfo) {
    const Settings& settings = GetSettings();
    // Only the frame with exactly this number is tried, so a failure is not made up for by a later
    // frame.
    if (settings.leftEyeFile.empty() || session.framesEnded != settings.leftEyeFrame) return;
    const XrCompositionLayerProjection* projection = FirstProjectionLayer(frameEndInfo);
    if (projection == nullptr) return ReportNotSaved(session.framesEnded, "the frame has no projection layer");
    // In primary stereo, view 0 is the left eye.
    const XrSwapchainSubImage& subImage = projection->views[0].subImage;
    const SwapchainObject* swapchain = State().swapchains.Find(subImage.swapchain);
    const XrRect2Di& rect = subImage.imageRect;
    if (rect.extent.width <= 0 || rect.extent.height <= 0) {
        return ReportNotSaved(session.framesEnded, "the view's image rectangle is empty");
    }
    std::vector<uint8_t> pixels;
    if (!session.graphics->ReadPixels(*swapchain->images, swapchain->createInfo, swapchain->lastReleased, rect,
                                      subImage.imageArrayIndex, pixels)) {
        return ReportNotSaved(session.framesEnded, "its image cannot be read");
    }
    // Written whole under another name first: the test waits for the file.
    const std::string partial = settings.leftEyeFile + ".partial";
    // Four bytes per pixel in tightly packed rows: a width of 100 gives a stride of 400.
    if (stbi_write_png(partial.c_str(), rect.extent.width, rect.extent.height, 4, pixels.data(),
                       rect.extent.width * 4) == 0) {
        return ReportNotSaved(session.framesEnded, "the PNG file cannot be written");
    }
    std::error_code error;
    std::filesystem::rename(partial, settings.leftEyeFile, error);
    if (error) return ReportNotSaved(session.framesEnded, error.message().c_str());
    // Set only once the file exists under its final name.
    session.leftEyeSaved = true;
}

void WaitUntilLeftEyeRemoved() {
    constexpr auto kLongestWait = std::chrono::minutes(1);
    constexpr auto kPause = std::chrono::milliseconds(10);
    const auto giveUpAt = std::chrono::steady_clock::now() + kLongestWait;
    std::error_code error;
    // If the check itself fails, exists returns false and the wait ends.
    while (std::filesystem::exists(GetSettings().leftEyeFile, error)) {
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            std::fprintf(stderr, "Kestrovix Simulated Headset: nobody removed %s within a minute; going on\n",
                         GetSettings().leftEyeFile.c_str());
            return;
        }
        std::this_thread::sleep_for(kPause);
    }
}

}  // namespace kestrovix_sim

// What the layer object's tests share: a fresh log folder, a clean stand-in,
// the fake runtime below, and small readers of the log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/d3d11_control.h"
#include "standin/d3d12_control.h"
#include "standin/kernel_control.h"
#include "support/fake_next_layer.h"
#include "support/log_file.h"
#include "support/mirror_consumer.h"
#include "support/test_application.h"

namespace kestrovix_test {

// Two located views, both at the pose with the field of view given.
inline std::vector<XrView> LocatedStereoViews(const XrPosef& pose, const XrFovf& fov) {
    XrView view{XR_TYPE_VIEW};
    view.pose = pose;
    view.fov = fov;
    return {view, view};
}

// The liveness check runs in xrEndFrame: a heartbeat and an empty frame make
// the consumer count as alive for the hooks of the next frame.
inline void WakeConsumer(TestApplication& application, MirrorConsumer& consumer) {
    consumer.Beat();
    EXPECT_EQ(application.EndFrame({}), XR_SUCCESS);
}

inline D3D11_TEXTURE2D_DESC DescriptionOf(ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc{};
    if (texture != nullptr) {
        texture->GetDesc(&desc);
    }
    return desc;
}

class LayerTest : public testing::Test {
protected:
    void SetUp() override {
        standin::d3d11::ResetFailures();
        standin::d3d12::ResetFailures();
        standin::d3d11::ResetCounters();
        standin::d3d12::ResetCounters();
    }

    // The log's messages from the first one equal to `first` on.
    std::vector<std::string> MessagesFrom(const std::string& first) const {
        const std::vector<std::string> messages = logFolder.Messages();
        for (auto message = messages.begin(); message != messages.end(); ++message) {
            if (*message == first) {
                return {message, messages.end()};
            }
        }
        return {};
    }

    std::size_t CountMessagesStartingWith(const std::string& prefix) const {
        std::size_t count = 0;
        for (const std::string& message : logFolder.Messages()) {
            count += message.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    std::size_t CountMessagesContaining(const std::string& text) const {
        std::size_t count = 0;
        for (const std::string& message : logFolder.Messages()) {
            count += message.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    TemporaryLogFolder logFolder;
    FakeNextLayer& fake = FakeNextLayer::Get();
};

}  // namespace kestrovix_test

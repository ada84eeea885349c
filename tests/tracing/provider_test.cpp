// The provider's identity: the id that tools derive from its name, and the
// traits that name it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <nettle/sha1.h>

#include "diagnostics/trace.h"
#include "support/trace_decoder.h"

namespace kestrovix_test {
namespace {

// The id event-tracing tools give a provider named "*Name": SHA-1 over a
// fixed namespace and the upper-cased name in UTF-16 big-endian (ASCII
// names only here), shaped as a version-5 GUID.
GUID ProviderIdFromName(const std::string& name) {
    static const std::uint8_t kNamespace[16] = {0x48, 0x2C, 0x2D, 0xB2, 0xC3, 0x90, 0x47, 0xC8,
                                                0x87, 0xF8, 0x1A, 0x15, 0xBF, 0xC1, 0x30, 0xFB};
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, sizeof(kNamespace), kNamespace);
    for (const char character : name) {
        const std::uint8_t utf16BigEndian[2] = {
            0, static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(character)))};
        sha1_update(&context, sizeof(utf16BigEndian), utf16BigEndian);
    }
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, sizeof(digest), digest);
    digest[7] = static_cast<std::uint8_t>((digest[7] & 0x0F) | 0x50);

    GUID id{};
    id.Data1 = static_cast<std::uint32_t>(digest[0] | digest[1] << 8 | digest[2] << 16) |
               static_cast<std::uint32_t>(digest[3]) << 24;
    id.Data2 = static_cast<std::uint16_t>(digest[4] | digest[5] << 8);
    id.Data3 = static_cast<std::uint16_t>(digest[6] | digest[7] << 8);
    for (int i = 0; i < 8; ++i) id.Data4[i] = digest[8 + i];
    return id;
}

TEST(ProviderIdTest, NameHashGivesMicrosoftsDocumentedId) {
    EXPECT_EQ(FormatGuid(ProviderIdFromName("MyCompany.MyComponent")), "{ce5fa4ea-ab00-5402-8b76-9f76ac858fb5}");
}

TEST(ProviderIdTest, LayerRegistersTheIdOfItsNameWithTraitsNamingIt) {
    const auto providers = standin::tracing::RegisteredProviders();
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(FormatGuid(providers[0].id), FormatGuid(ProviderIdFromName("OpenXRKestrovix")));

    const std::string name = "OpenXRKestrovix";
    std::vector<std::uint8_t> expectedTraits = {static_cast<std::uint8_t>(2 + name.size() + 1), 0};
    expectedTraits.insert(expectedTraits.end(), name.begin(), name.end());
    expectedTraits.push_back(0);
    EXPECT_EQ(providers[0].traits, expectedTraits);
}

// The enable callback lives in the module, so leaving the process must
// take the registration with it.
TEST(ProviderIdTest, UnregisteringRemovesTheProviderAndSilencesIt) {
    TraceSession session;
    ASSERT_TRUE(layer_Kestrovix::trace::IsEnabled());
    layer_Kestrovix::trace::UnregisterProvider();

    EXPECT_TRUE(standin::tracing::RegisteredProviders().empty());
    EXPECT_FALSE(layer_Kestrovix::trace::IsEnabled());
    standin::tracing::ControlProvider(ProviderIdFromName("OpenXRKestrovix"), EVENT_CONTROL_CODE_ENABLE_PROVIDER, 5,
                                      0, 0);
    EXPECT_FALSE(layer_Kestrovix::trace::IsEnabled());
    KESTROVIX_TRACE("AfterUnregister");
    EXPECT_TRUE(standin::tracing::TakeWrittenEvents().empty());
}

}  // namespace
}  // namespace kestrovix_test

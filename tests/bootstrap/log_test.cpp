#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/log.h"
#include "standin/kernel_control.h"
#include "support/log_file.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::ErrorLog;
using layer_Kestrovix::Log;
using layer_Kestrovix::OpenLogFile;

constexpr char kSilenceLine[] = "Maximum number of errors logged. Going silent.";

class LogTest : public testing::Test {
protected:
    TemporaryLogFolder logFolder;
};

TEST_F(LogTest, EveryLineCarriesTheLocalTimePrefixAndGoesToBothSinks) {
    OpenLogFile();
    standin::kernel::ClearDebugOutput();
    Log("Hello %s %d\n", "mirror", 7);
    const std::string debugOutput = standin::kernel::DebugOutput();
    EXPECT_TRUE(HasTimestampPrefix(debugOutput)) << debugOutput;
    EXPECT_EQ(StripTimestamp(debugOutput), "Hello mirror 7\n");
    EXPECT_EQ(logFolder.Text(), debugOutput) << "the file gets the same bytes";
}

TEST_F(LogTest, APrefixTwoHoursEastOfUtcCarriesPlus0200) {
    setenv("TZ", "UTC-2", 1);
    tzset();
    standin::kernel::ClearDebugOutput();
    Log("zone\n");
    EXPECT_NE(standin::kernel::DebugOutput().find(" +0200: zone"), std::string::npos)
        << standin::kernel::DebugOutput();
}

TEST_F(LogTest, ALongMessageIsCutTo1023CharactersWithoutLineBreak) {
    OpenLogFile();
    const std::string message(2000, 'x');
    Log("%s\n", message.c_str());
    Log("next\n");
    const std::string text = logFolder.Text();
    const std::string firstLine = text.substr(0, text.find('\n'));
    // The cut line has no break, so the next line continues it.
    ASSERT_GT(firstLine.size(), 1023u);
    const std::string cutLine = firstLine.substr(0, 1023);
    EXPECT_TRUE(HasTimestampPrefix(cutLine));
    EXPECT_EQ(StripTimestamp(cutLine), std::string(1023 - (cutLine.size() - StripTimestamp(cutLine).size()), 'x'));
    EXPECT_EQ(StripTimestamp(firstLine.substr(1023)), "next");
}

TEST_F(LogTest, ErrorLinesFallSilentAfterOneHundred) {
    OpenLogFile();
    for (int i = 1; i <= 105; ++i) {
        ErrorLog("error %d\n", i);
    }
    Log("still logging\n");

    const std::vector<std::string> messages = logFolder.Messages();
    ASSERT_EQ(messages.size(), 101u);
    EXPECT_EQ(messages[0], "error 1");
    EXPECT_EQ(messages[99], "error 100");
    EXPECT_TRUE(HasTimestampPrefix(messages[100]) == false);
    EXPECT_EQ(StripTimestamp(messages[100].substr(0, messages[100].find(kSilenceLine))), "");
    EXPECT_NE(messages[100].find(kSilenceLine), std::string::npos);
    EXPECT_NE(messages[100].find("still logging"), std::string::npos)
        << "the silence line has no break of its own";
    EXPECT_EQ(logFolder.Text().find("error 101"), std::string::npos);
}

TEST_F(LogTest, TheFileIsTruncatedAtFirstOpeningAndNeverReopened) {
    {
        std::ofstream old(logFolder.LogPath());
        old << "a previous process's log\n";
    }
    OpenLogFile();
    Log("first\n");
    OpenLogFile();
    Log("second\n");
    EXPECT_EQ(logFolder.Messages(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(LogTest, AFolderEndingInASeparatorGetsNoSecondOne) {
    const std::string withSeparator = logFolder.Path() + "/";
    setenv("LOCALAPPDATA", withSeparator.c_str(), 1);
    OpenLogFile();
    Log("placed\n");
    EXPECT_TRUE(logFolder.Contains("placed"));
}

TEST_F(LogTest, AnUnwritableFolderLeavesTheDebuggerOutputUntilALaterOpeningSucceeds) {
    const std::string missing = logFolder.Path() + "/no/such/folder";
    setenv("LOCALAPPDATA", missing.c_str(), 1);
    OpenLogFile();
    standin::kernel::ClearDebugOutput();
    Log("only to the debugger\n");
    EXPECT_NE(standin::kernel::DebugOutput().find("only to the debugger"), std::string::npos);

    setenv("LOCALAPPDATA", logFolder.Path().c_str(), 1);
    OpenLogFile();
    Log("now in the file\n");
    EXPECT_EQ(logFolder.Messages(), (std::vector<std::string>{"now in the file"}));
}

TEST_F(LogTest, WithoutLocalAppDataOnlyTheDebuggerOutputIsWritten) {
    unsetenv("LOCALAPPDATA");
    OpenLogFile();
    standin::kernel::ClearDebugOutput();
    Log("no folder\n");
    EXPECT_NE(standin::kernel::DebugOutput().find("no folder"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(logFolder.LogPath()));
}

}  // namespace
}  // namespace kestrovix_test

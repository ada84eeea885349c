#include <gtest/gtest.h>

#include <cstdio>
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
    // Drops anything written so far, so that the capture holds exactly one line.
    standin::kernel::ClearDebugOutput();
    Log("Hello %s %d\n", "mirror", 7);
    const std::string debugOutput = standin::kernel::DebugOutput();
    EXPECT_TRUE(HasTimestampPrefix(debugOutput)) << debugOutput;
    EXPECT_EQ(StripTimestamp(debugOutput), "Hello mirror 7\n");
    EXPECT_EQ(logFolder.Text(), debugOutput) << "the file gets the same bytes";
}

// The instant a prefix names: its local time less its offset, in seconds
// since the epoch; -1 for a line without a prefix.
std::time_t PrefixInstant(const std::string& line) {
    std::tm fields{};
    char sign = 0;
    int offsetHours = 0;
    int offsetMinutes = 0;
    // sscanf counts converted fields, and nine means that date, time, sign and both halves of the
    // offset were all read.
    if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%2d%2d: ", &fields.tm_year, &fields.tm_mon,
                    &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &sign, &offsetHours,
                    &offsetMinutes) != 9 ||
        (sign != '+' && sign != '-')) {
        return -1;
    }
    // std::tm counts years from 1900 and months from 0.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // The sign covers hours and minutes alike: -0330 gives -(10800 + 1800) = -12600 seconds, so
    // 12:00 local becomes 15:30 UTC.
    const long offsetSeconds = (sign == '-' ? -1 : 1) * (offsetHours * 3600L + offsetMinutes * 60L);
    // timegm reads the fields as UTC whatever TZ says, which keeps the zone under test out of the
    // calculation.
    return timegm(&fields) - offsetSeconds;
}

// Zones east and west of UTC, with half and quarter hours; +14 and -12 put
// the local date a day after or before UTC's at any hour of the day.
TEST_F(LogTest, ThePrefixCarriesTheNumericOffsetOfTheLocalTime) {
    // POSIX zone strings count westward, so their sign is the reverse of the printed offset: EET-2
    // lies east of UTC and prints +0200.
    const struct {
        const char* zone;
        const char* offset;
    } zones[] = {
        {"UTC0", "+0000"},     {"EET-2", "+0200"},     {"JST-9", "+0900"}, {"IST-5:30", "+0530"},
        {"NPT-5:45", "+0545"}, {"NST+3:30", "-0330"},  {"EST+5", "-0500"}, {"LINT-14", "+1400"},
        {"BIT+12", "-1200"},
    };
    for (const auto& zone : zones) {
        setenv("TZ", zone.zone, 1);
        // Needed after each change of TZ, because localtime_r is not required to read the variable
        // again.
        tzset();
        standin::kernel::ClearDebugOutput();
        // Two clock readings enclose the call, so a second that ticks over during it does not fail
        // the test.
        const std::time_t before = std::time(nullptr);
        Log("zone\n");
        const std::time_t after = std::time(nullptr);
        const std::string line = standin::kernel::DebugOutput();
        EXPECT_NE(line.find(std::string(" ") + zone.offset + ": zone"), std::string::npos) << zone.zone << ": " << line;
        const std::time_t instant = PrefixInstant(line);
        EXPECT_TRUE(instant >= before && instant <= after) << zone.zone << ": " << line << " names another instant";
    }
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
    // The limit includes the prefix: if that takes 27 characters, 996 of the 2000 letters remain.
    EXPECT_EQ(StripTimestamp(cutLine), std::string(1023 - (cutLine.size() - StripTimestamp(cutLine).size()), 'x'));
    EXPECT_EQ(StripTimestamp(firstLine.substr(1023)), "next");
}

TEST_F(LogTest, ErrorLinesFallSilentAfterOneHundred) {
    OpenLogFile();
    // Five more than the limit. Log has no such limit, so the line after the loop must still
    // appear.
    for (int i = 1; i <= 105; ++i) {
        ErrorLog("error %d\n", i);
    }
    Log("still logging\n");

    const std::vector<std::string> messages = logFolder.Messages();
    // 100 errors plus one last element, in which the silence line and the next message run
    // together.
    ASSERT_EQ(messages.size(), 101u);
    EXPECT_EQ(messages[0], "error 1");
    EXPECT_EQ(messages[99], "error 100");
    EXPECT_TRUE(HasTimestampPrefix(messages[100]) == false);
    // Nothing stands before the silence line, so it is written without a time prefix.
    EXPECT_EQ(StripTimestamp(messages[100].substr(0, messages[100].find(kSilenceLine))), "");
    EXPECT_NE(messages[100].find(kSilenceLine), std::string::npos);
    EXPECT_NE(messages[100].find("still logging"), std::string::npos)
        << "the silence line has no break of its own";
    EXPECT_EQ(logFolder.Text().find("error 101"), std::string::npos);
}

TEST_F(LogTest, TheFileIsTruncatedAtFirstOpeningAndNeverReopened) {
    {
        // Leaves old content behind for the first opening to remove.
        std::ofstream old(logFolder.LogPath());
        old << "a previous process's log\n";
    }
    OpenLogFile();
    Log("first\n");
    // A second real opening would truncate the file again and lose "first".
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
    // The variable is read when OpenLogFile runs, so changing it after the fixture was built still
    // takes effect.
    setenv("LOCALAPPDATA", missing.c_str(), 1);
    OpenLogFile();
    standin::kernel::ClearDebugOutput();
    Log("only to the debugger\n");
    EXPECT_NE(standin::kernel::DebugOutput().find("only to the debugger"), std::string::npos);

    setenv("LOCALAPPDATA", logFolder.Path().c_str(), 1);
    OpenLogFile();
    Log("now in the file\n");
    // Only a successful opening is final, so the second attempt works. The line logged in between
    // is not added to the file afterwards.
    EXPECT_EQ(logFolder.Messages(), (std::vector<std::string>{"now in the file"}));
}

TEST_F(LogTest, WithoutLocalAppDataOnlyTheDebuggerOutputIsWritten) {
    unsetenv("LOCALAPPDATA");
    OpenLogFile();
    standin::kernel::ClearDebugOutput();
    Log("no folder\n");
    EXPECT_NE(standin::kernel::DebugOutput().find("no folder"), std::string::npos);
    // Without a folder no file is created, not even in the one the fixture prepared.
    EXPECT_FALSE(std::filesystem::exists(logFolder.LogPath()));
}

}  // namespace
}  // namespace kestrovix_test

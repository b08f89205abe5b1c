/*
 * Drives the update log through open, emit and close, and compares what reached the file and
 * standard output with the expected text. The fixture pins the time zone and the clock, so the
 * stamp of each record is known in advance, and gives each test its own directory. UPDATE_Report
 * writes to both places, UPDATE_Log to the file and UPDATE_Print to the console. The open log and
 * the clock are state of the whole process, so the fixture closes the one and takes the other back
 * out after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/update_log.h"
#include "temp_dir.h"

namespace {

// Midnight UTC of that day is 1709510400; the remaining 32703 seconds are 9 h, 5 min and 3 s.
// Apart from the year, every field is below ten, so a missing zero would show.
constexpr time_t k20240304T090503Z = 1709543103;

time_t FixedClock() {
    return k20240304T090503Z;
}

// Binary mode keeps "\r\n" as written. A file that can't be opened reads as empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class UpdateLogTest : public testing::Test {
  protected:
    // tzset makes the C library take up the new TZ, so local time equals UTC and the expected
    // stamps hold on any machine.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        upd::LogSetClockForTest(&FixedClock);
    }
    // Runs before the members are destroyed, so the log is closed while its directory still
    // exists.
    void TearDown() override {
        UPDATE_LogClose();
        upd::LogSetClockForTest(nullptr);
    }

    // Must stay declared before log_, whose initializer calls it; members are initialized in the
    // order of their declaration.
    upd::test::TempDir dir_;
    const std::string log_ = dir_.file("update.log");
};

TEST_F(UpdateLogTest, RecordHasDateTimeModuleAndLine) {
    upd::LogOpenAtForTest(log_.c_str());
    ASSERT_TRUE(UPDATE_LogIsOpen());
    testing::internal::CaptureStdout();
    UPDATE_Report("update", 123, "text");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "text");
    // The file is read back only after the close, when no part of a record can still sit in a
    // stream buffer.
    UPDATE_LogClose();
    EXPECT_EQ(ReadFile(log_), "2024-03-04 09:05:03[update 123]text");
}

TEST_F(UpdateLogTest, EachVerbReachesItsStreams) {
    struct Case {
        const char* pszVerb;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*pfnEmit)();
        const char* pszLog;
        const char* pszConsole;
    };
    const Case kCases[] = {
        {"reports", [] { UPDATE_Report("update_comm", 7, "a %d\n", 1); },
         "2024-03-04 09:05:03[update_comm 7]a 1\n",                           "a 1\n"},
        {"logs",    [] { UPDATE_Log("update_nvram", 8, "b %s\n", "x"); },
         "2024-03-04 09:05:03[update_nvram 8]b x\n",                          ""     },
        {"prints",  [] { UPDATE_Print("ver_cmp", 9, "c\n"); },            "", "c\n"  },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszVerb);
        // Each verb gets its own file, so one row's record can't turn up in the next row's
        // comparison. The row for UPDATE_Print expects an empty file although the log is open.
        const std::string path = dir_.file(std::string(c.pszVerb) + ".log");
        upd::LogOpenAtForTest(path.c_str());
        testing::internal::CaptureStdout();
        c.pfnEmit();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.pszConsole);
        UPDATE_LogClose();
        EXPECT_EQ(ReadFile(path), c.pszLog);
    }
}

TEST_F(UpdateLogTest, FieldsBelowTenCarryALeadingZero) {
    // 946684800 is midnight UTC on 2000-01-01; the added 3661 seconds give 01:01:01.
    upd::LogSetClockForTest([]() -> time_t { return 946684800 + 3600 + 60 + 1; });  // 2000-01-01
    upd::LogOpenAtForTest(log_.c_str());
    UPDATE_Log("update", 1, "x");
    UPDATE_LogClose();
    EXPECT_EQ(ReadFile(log_), "2000-01-01 01:01:01[update 1]x");
}

// Each call writes its own stamp, whatever the previous message ended with. The second stamp
// therefore lands in the middle of a line, before the "\r\n" that ends it.
TEST_F(UpdateLogTest, MessageWithoutNewlineIsFollowedOnTheSameLine) {
    upd::LogOpenAtForTest(log_.c_str());
    testing::internal::CaptureStdout();
    UPDATE_Report("update", 10, "Update success. System reboot now...");
    UPDATE_Report("update", 11, "\r\nnext\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Update success. System reboot now...\r\nnext\n");
    UPDATE_LogClose();
    EXPECT_EQ(ReadFile(log_),
              "2024-03-04 09:05:03[update 10]Update success. System reboot now..."
              "2024-03-04 09:05:03[update 11]\r\nnext\n");
}

// A second open must keep the earlier records, so the log of one run survives the next.
TEST_F(UpdateLogTest, TwoOpensAppend) {
    upd::LogOpenAtForTest(log_.c_str());
    UPDATE_Log("update", 1, "first run\n");
    UPDATE_LogClose();
    upd::LogOpenAtForTest(log_.c_str());
    UPDATE_Log("update", 2, "second run\n");
    // Opening again while open closes the old handle first.
    upd::LogOpenAtForTest(log_.c_str());
    UPDATE_Log("update", 3, "third\n");
    UPDATE_LogClose();
    EXPECT_EQ(ReadFile(log_),
              "2024-03-04 09:05:03[update 1]first run\n"
              "2024-03-04 09:05:03[update 2]second run\n"
              "2024-03-04 09:05:03[update 3]third\n");
}

TEST_F(UpdateLogTest, UnwritableLogLeavesTheConsoleComplete) {
    const std::string path = dir_.file("missing-dir/update.log");
    // The capture starts before the open, because the failed open itself prints the first expected
    // line.
    testing::internal::CaptureStdout();
    upd::LogOpenAtForTest(path.c_str());
    EXPECT_FALSE(UPDATE_LogIsOpen());
    UPDATE_Report("update", 1, "one %s\n", "two");
    UPDATE_Log("update", 2, "lost\n");
    UPDATE_Report("update", 3, "three");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Open log file " + path + " failed\none two\nthree");
}

// Records logged while no log is open are dropped: they are neither printed nor held back for the
// next open.
TEST_F(UpdateLogTest, LoggedBeforeOpenLeavesNoTrace) {
    testing::internal::CaptureStdout();
    UPDATE_Log("update", 1, "before open\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    upd::LogOpenAtForTest(log_.c_str());
    UPDATE_Log("update", 2, "after open\n");
    UPDATE_LogClose();
    UPDATE_Log("update", 3, "after close\n");
    EXPECT_EQ(ReadFile(log_), "2024-03-04 09:05:03[update 2]after open\n");
}

// The driver and the worker write through one handle: every record must stay
// whole, and none may be lost.
TEST_F(UpdateLogTest, RecordsOfTwoThreadsInterleaveWhole) {
    // Enough records for the two threads to overlap many times.
    constexpr int kRecords = 400;
    upd::LogOpenAtForTest(log_.c_str());
    ASSERT_TRUE(UPDATE_LogIsOpen());
    auto writer = [](char cThread) {
        for (int i = 0; i < kRecords; ++i)
            UPDATE_Log("update", 42, "thread %c record %d\n", cThread, i);
    };
    std::thread first(writer, 'A');
    std::thread second(writer, 'B');
    // Both threads must have finished before the close, or late records would find no open log.
    first.join();
    second.join();
    UPDATE_LogClose();

    const std::regex record(R"(2024-03-04 09:05:03\[update 42\]thread ([AB]) record (\d+))");
    std::istringstream lines(ReadFile(log_));
    // The record number expected next, A's at index 0 and B's at index 1. The threads may mix in
    // any order, but each one's own numbers must rise by one from 0, because a thread logs one
    // record after another.
    int next[2] = {0, 0};
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record)) << line;
        const int iThread = m[1] == "A" ? 0 : 1;
        EXPECT_EQ(std::stoi(m[2]), next[iThread]) << line;  // in order, none lost
        ++next[iThread];
    }
    // Catches records missing at the end, which the loop can't notice because no later number
    // follows them.
    EXPECT_EQ(next[0], kRecords);
    EXPECT_EQ(next[1], kRecords);
}

}  // namespace

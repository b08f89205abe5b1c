/*
 * Compares the CRC of a package's payload, the bytes behind a 4096-byte header, with a second
 * calculation done bit by bit in the test. The CountFileCrc tests hand open descriptors to
 * UPDATE_CountFileCrc and look at its result or its console message. The CheckPkgCrcTest cases
 * pass a path and an expected value to UPDATE_CheckPkgCrc and look at console and log separately.
 * Their fixture opens the log before the test body, and LogTexts closes it, so it comes after the
 * last Check.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "package/crc32_mpeg2.h"
#include "package/package_format.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::PatternBytes;
using upd::test::ReadFile;
using upd::test::WriteFile;

// Takes the highest bit first, starts from all ones and does no final inversion, so an input of
// zero bytes returns 0xFFFFFFFF.
uint32_t Reference(const unsigned char* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t{p[i]} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// A file of 4096 bytes or fewer has no payload and gets the start value. The test on the size also
// keeps the unsigned subtraction from wrapping; 4097 bytes leave one byte to count.
uint32_t PayloadReference(const std::vector<unsigned char>& file) {
    return file.size() <= 4096 ? 0xFFFFFFFFu : Reference(file.data() + 4096, file.size() - 4096);
}

TEST(CountFileCrc, CoversExactlyThePayload) {
    upd::test::TempDir dir;
    // The sizes surround the header's end, then give payloads shorter than a read buffer, of
    // exactly two buffers, and of three buffers with 7 bytes left over.
    const size_t sizes[] = {0,
                            100,
                            4095,
                            4096,
                            4097,
                            4096 + 600,
                            4096 + 2 * UPDATE_PKG_BUF_SIZE,
                            4096 + 3 * UPDATE_PKG_BUF_SIZE + 7};
    for (size_t size : sizes) {
        SCOPED_TRACE("file size " + std::to_string(size));
        const std::string path = dir.file("Program.bin");
        const auto bytes = PatternBytes(size, static_cast<unsigned>(size));
        WriteFile(path, bytes);
        upd::UniqueFd fd(open(path.c_str(), O_RDONLY));
        ASSERT_TRUE(fd);
        uint32_t crc = 0;
        ASSERT_EQ(UPDATE_CountFileCrc(fd.get(), &crc), 0);
        EXPECT_EQ(crc, PayloadReference(bytes));
    }
}

TEST(CountFileCrc, HeaderBytesDoNotCount) {
    upd::test::TempDir dir;
    const std::string path = dir.file("Program.bin");
    auto bytes = PatternBytes(8192, 1);
    WriteFile(path, bytes);
    bytes[100] ^= 0xFF;
    // Offset 4095 is the last byte of the header, so a payload start that is one too low shows up
    // here.
    bytes[4095] ^= 0xFF;
    const std::string changed = dir.file("changed.bin");
    WriteFile(changed, bytes);
    // The different start values keep the comparison below from passing if neither call stores a
    // result.
    uint32_t a = 0, b = 1;
    upd::UniqueFd fa(open(path.c_str(), O_RDONLY)), fb(open(changed.c_str(), O_RDONLY));
    ASSERT_EQ(UPDATE_CountFileCrc(fa.get(), &a), 0);
    ASSERT_EQ(UPDATE_CountFileCrc(fb.get(), &b), 0);
    EXPECT_EQ(a, b);
}

TEST(CountFileCrc, UnreadableDescriptorsPrintTheirMessage) {
    upd::test::TempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    upd::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    upd::UniqueFd directory(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(directory);
    struct Case {
        const char* what;
        int fd;
        const char* message;
    };
    // A pipe fails at the seek. A directory can be opened read-only but not read, which gets past
    // the seek to the second message.
    const Case cases[] = {
        {"pipe cannot seek",         readEnd.get(),   "lseek packet file failed!\n"},
        {"directory cannot be read", directory.get(), "read head file failed!\n"   },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 42 is a marker: a failing call must leave the caller's value alone.
        uint32_t crc = 42;
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_CountFileCrc(c.fd, &crc), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(crc, 42u);
    }
}

// UPDATE_CheckPkgCrc writes only to the update log, so each case opens one
// in its temporary directory and reads the message texts back.
class CheckPkgCrcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = dir_.file("update.log");
        upd::LogSetClockForTest([]() -> time_t { return 0; });
        upd::LogOpenAtForTest(log_.c_str());
        ASSERT_TRUE(UPDATE_LogIsOpen());
    }
    void TearDown() override {
        // Also runs after LogTexts has already closed the log.
        UPDATE_LogClose();
        upd::LogSetClockForTest(nullptr);
    }
    int Check(uint32_t expected, const std::string& path, std::string* console) {
        testing::internal::CaptureStdout();
        const int r = UPDATE_CheckPkgCrc(expected, path.c_str());
        *console = testing::internal::GetCapturedStdout();
        return r;
    }
    // The log's message texts, each record's time and place prefix removed.
    std::string LogTexts() {
        // Records written after this point would not be in the text that is read back.
        UPDATE_LogClose();
        const auto bytes = ReadFile(log_);
        std::string text(bytes.begin(), bytes.end()), out;
        for (size_t at = 0; (at = text.find("[update ", at)) != std::string::npos;) {
            const size_t close = text.find(']', at);
            const size_t next = text.find("[update ", close);
            // Each record begins with 20 characters of date and time.
            const size_t end = next == std::string::npos ? text.size() : next - 19;
            out += text.substr(close + 1, end - close - 1);
            at = close;
        }
        return out;
    }
    upd::test::TempDir dir_;
    std::string log_;
};

TEST_F(CheckPkgCrcTest, HeaderOnlyPackageHasTheStartValue) {
    const std::string path = dir_.file("Program.bin");
    WriteFile(path, std::vector<unsigned char>(4096, 0x11));
    std::string console;
    // 4294967295 is 0xFFFFFFFF, the CRC of an empty payload.
    EXPECT_EQ(Check(4294967295u, path, &console), 0);
    EXPECT_EQ(console, "");
    EXPECT_EQ(LogTexts(), "Read head crc: 4294967295, count file crc: 4294967295.\n");
}

TEST_F(CheckPkgCrcTest, OneDamagedPayloadByteFails) {
    const std::string path = dir_.file("Program.bin");
    auto bytes = PatternBytes(4096 + 5000, 9);
    const uint32_t good = PayloadReference(bytes);
    WriteFile(path, bytes);
    std::string console;
    ASSERT_EQ(Check(good, path, &console), 0);
    // Flips one bit at file offset 6596. A CRC detects any single-bit change, so the damaged value
    // must differ from the good one.
    bytes[4096 + 2500] ^= 0x04;
    WriteFile(path, bytes);
    const uint32_t damaged = PayloadReference(bytes);
    EXPECT_EQ(Check(good, path, &console), -1);
    EXPECT_EQ(console, "");
    EXPECT_EQ(LogTexts(), "Read head crc: " + std::to_string(good) +
                              ", count file crc: " + std::to_string(good) + ".\n" +
                              "Read head crc: " + std::to_string(good) +
                              ", count file crc: " + std::to_string(damaged) + ".\n");
}

TEST_F(CheckPkgCrcTest, ErrorsAreLogged) {
    const std::string missing = dir_.file("missing/Program.bin");
    std::string console;
    // The directory "missing" is not created, so the open itself fails, and that goes to the log
    // alone.
    EXPECT_EQ(Check(0, missing, &console), -1);
    EXPECT_EQ(console, "");
    // Here the open succeeds and the count fails: the console gets the reason, the log the general
    // message.
    EXPECT_EQ(Check(0, dir_.path().string(), &console), -1);
    EXPECT_EQ(console, "read head file failed!\n");
    EXPECT_EQ(LogTexts(), "open file " + missing + " failed!\nCount crc failed!\n");
}

}  // namespace

// The device's tftp and ftpget against Debian's own servers, started inside
// the device by devsim run --serve.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "sim_device.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

constexpr const char* kUser = "tester";
// Every character a shell or a URL would take apart.
constexpr const char* kHostilePassword = "a b;$(x)'\"%@:/#\\";

std::string Package() {
    // The 5 extra bytes make the last block a short one: at 8192 bytes a block the file is 384
    // full blocks and one of 5.
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    // The i / 7 term keeps neighbouring blocks different. 8192 * 131 is a multiple of 256, so
    // without it every block of 8192 bytes would be the same and a lost or repeated one could go
    // unnoticed by its contents.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

class Fetch : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running on a device that was not made.
        ASSERT_TRUE(dev_.created()) << dev_.creation().err;
        dev_.Serve("Program.bin", package_);
        // Same base name as the package but other contents, so a client that drops the directories
        // fetches the wrong file and is found out.
        dev_.Serve("firmware/latest/Program.bin", "new firmware");
    }

    // argv in a boot with the servers up; the password is given to ftpget
    // as one word, never through a shell.
    DeviceRun Served(const std::vector<std::string>& argv, const char* servers = "tftp,ftp") const {
        SimDevice::RunOptions opts;
        opts.run_options = {"--serve", servers,          "--ftp-user",
                            kUser,     "--ftp-password", kHostilePassword};
        return dev_.Run(argv, opts);
    }

    // The order of these members matters: dev_ and local_ are built from dir_, which therefore
    // comes first and is destroyed last.
    TempDir dir_;
    SimDevice dev_{dir_};
    const std::string package_ = Package();
    const std::string local_ = dir_.file("got.bin");
};

TEST_F(Fetch, TftpGetsThreeMegabytesWithLargeBlocks) {
    // The updater's own word order: the block size after the server.
    const auto run = Served(
        {"tftp", "-g", "-r", "Program.bin", "-l", local_, "127.0.0.1", "-b", "8192"}, "tftp");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A missing file counts as empty text, so it fails the comparison instead of ending the test.
    EXPECT_EQ(upd::test::ReadText(local_).value_or(""), package_);
    const auto journal = dev_.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].argv, (std::vector<std::string>{"tftp", "-g", "-r", "Program.bin", "-l",
                                                         local_, "127.0.0.1", "-b", "8192"}));
    EXPECT_EQ(journal[0].Int("rc"), 0);
}

TEST_F(Fetch, RemoteNamesWithDirectories) {
    // With sh -c the word after the script becomes $0, which brings the password in without
    // quoting it in the script. tftp has no -l here and stores under the base name in the current
    // directory, hence the cd.
    const auto run = Served({"/bin/sh", "-c",
                             "cd /tmp && tftp -g -r firmware/latest/Program.bin 127.0.0.1 && "
                             "cat Program.bin && ftpget -u tester -p \"$0\" 127.0.0.1 /tmp/f "
                             "firmware/latest/Program.bin && cat /tmp/f",
                             kHostilePassword});
    ASSERT_EQ(run.status, 0) << run.err;
    // The served text has no newline, so the two copies run together.
    EXPECT_EQ(run.out, "new firmwarenew firmware");
}

TEST_F(Fetch, FailuresLeaveNoLocalFile) {
    struct Case {
        const char* what;
        const char* servers;  // nullptr: none run
        std::vector<std::string> argv;
        const char* err_prefix;
    };
    const std::string local = local_;
    const Case kCases[] = {
        {"tftp, missing file",
         "tftp",  {"tftp", "-g", "-r", "none.bin", "-l", local, "127.0.0.1"},
         "tftp: cannot get none.bin from 127.0.0.1: "                               },
        {"tftp, server down",
         nullptr, {"tftp", "-g", "-r", "Program.bin", "-l", local, "127.0.0.1"},
         "tftp: cannot get Program.bin from 127.0.0.1: "                            },
        {"ftpget, missing file",
         "ftp",   {"ftpget", "-u", kUser, "-p", kHostilePassword, "127.0.0.1", local, "none.bin"},
         "ftpget: cannot get none.bin from 127.0.0.1: "                             },
        {"ftpget, wrong password",
         "ftp",   {"ftpget", "-u", kUser, "-p", "wrong", "127.0.0.1", local, "Program.bin"},
         "ftpget: cannot get Program.bin from 127.0.0.1: Login denied"              },
        {"ftpget, server down",
         nullptr, {"ftpget", "-u", kUser, "-p", "x", "127.0.0.1", local, "Program.bin"},
         "ftpget: cannot get Program.bin from 127.0.0.1: Couldn't connect to server"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // With an older file in place the check below asks for more than writing nothing: a failed
        // fetch must also remove what was there before.
        ASSERT_TRUE(upd::test::WriteText(local_, "an older file"));
        const auto run = c.servers != nullptr ? Served(c.argv, c.servers) : dev_.Run(c.argv);
        EXPECT_EQ(run.status, 1);
        // rfind with position 0 can match only at the start, so this tests for a prefix; the
        // server's or library's wording after it is left open.
        EXPECT_EQ(run.err.rfind(c.err_prefix, 0), 0u) << run.err;
        EXPECT_FALSE(std::filesystem::exists(local_));
        // Looking through the whole directory also finds a partial file under some other name.
        // Only the device's own directory may remain.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"device"}) << "a partial file is left";
    }
}

TEST_F(Fetch, FtpgetWithHostilePasswordIsMaskedInTheJournal) {
    // Makes the first ftpget fail. That is why the script follows that call with a semicolon and
    // joins the later ones with &&.
    ASSERT_EQ(dev_.Devsim("fail", {"ftpget", "1"}).status, 0);
    // The password as part of the option word, the second form in which the journal has to mask
    // it.
    const std::string attached = std::string("-p") + kHostilePassword;
    const auto run = Served({"/bin/sh", "-c",
                             "ftpget -u tester -p \"$0\" 127.0.0.1 /tmp/a Program.bin; "
                             "ftpget -u tester -p \"$0\" 127.0.0.1 /tmp/b Program.bin && "
                             "ftpget -v -u tester \"$1\" 127.0.0.1 /tmp/c Program.bin && "
                             "cmp /tmp/b /tmp/c && test ! -e /tmp/a && cat /tmp/b",
                             kHostilePassword, attached},
                            "ftp");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, package_);
    const std::string journal = dev_.ReadState("journal");
    // "a b;" is how the password begins. The raw journal is searched, so a leak in a field other
    // than argv would be found as well.
    EXPECT_EQ(journal.find("a b;"), std::string::npos) << journal;
    const auto lines = dev_.Journal();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].argv, (std::vector<std::string>{"ftpget", "-u", "tester", "-p", "***",
                                                       "127.0.0.1", "/tmp/a", "Program.bin"}));
    EXPECT_TRUE(lines[0].Has("injected"));
    EXPECT_EQ(lines[1].Int("rc"), 0);
    // Word 4 of the third call, after ftpget, -v, -u and tester: the option letter stays and the
    // password behind it is masked.
    EXPECT_EQ(lines[2].argv[4], "-p***");
}

TEST_F(Fetch, ServeRunsTheCommandAndPassesItsStatus) {
    // grep -c prints 0 when nothing matches, so no variable of that name reaches the command. The
    // exit 7 then replaces grep's own status.
    const auto run = Served({"/bin/sh", "-c", "env | grep -c DEVSIM_FTP; exit 7"});
    EXPECT_EQ(run.status, 7) << run.err;
    EXPECT_EQ(run.out, "0\n");
    SimDevice::RunOptions opts;
    opts.run_options = {"--serve", "tftp,gopher"};
    // The command itself would return 0, so 125 shows that the unknown server name stopped the
    // run.
    const auto bad = dev_.Run({"true"}, opts);
    EXPECT_EQ(bad.status, 125);
    EXPECT_EQ(bad.err, "devsim: --serve: no server named gopher (tftp, ftp, http, https)\n");
}

}  // namespace

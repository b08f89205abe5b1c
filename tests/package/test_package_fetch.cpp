/*
 * Checks how an update's parameters become file names and a shell command for the download.
 * UPDATE_GetBinFileName gives the name to fetch and the local name of the package, and
 * UPDATE_GetFetchCmd builds the client's command line around a fetch name. The commands are
 * compared as text and are not run.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/package_fetch.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

// With the path flag set, transports 0, 1 and 4 fetch from the given path into /tmp, while 2, 3
// and 5 use one name for both. With the flag clear the path has no influence, as the "ignored" row
// shows, and the package is in /tmp.
TEST(GetBinFileName, ByPathFlagAndTransport) {
    const struct {
        uint16_t usPathFlag;
        uint16_t usTrans;
        const char* pszPath;
        const char* pszFetch;
        const char* pszBin;
    } kCases[] = {
        {1, 0, "firmware/latest", "firmware/latest/Program.bin", "/tmp/Program.bin"    },
        {1, 1, "/fw",             "/fw/Program.bin",             "/tmp/Program.bin"    },
        {1, 4, "d",               "d/Program.bin",               "/tmp/Program.bin"    },
        {1, 3, "/mnt/usb",        "/mnt/usb/Program.bin",        "/mnt/usb/Program.bin"},
        {1, 2, "/mnt/usb",        "/mnt/usb/Program.bin",        "/mnt/usb/Program.bin"},
        {1, 5, "/mnt/a b",        "/mnt/a b/Program.bin",        "/mnt/a b/Program.bin"},
 // Behind "./", so that the copy and the clients take it for a file.
        {1, 3, "-d",              "./-d/Program.bin",            "./-d/Program.bin"    },
        {1, 1, "-d",              "./-d/Program.bin",            "/tmp/Program.bin"    },
        {1, 3, "/-d",             "/-d/Program.bin",             "/-d/Program.bin"     },
        {0, 5, "",                "/tmp/Program.bin",            "/tmp/Program.bin"    },
        {0, 0, "",                "Program.bin",                 "/tmp/Program.bin"    },
        {0, 1, "ignored",         "Program.bin",                 "/tmp/Program.bin"    },
        {0, 3, "",                "Program.bin",                 "/tmp/Program.bin"    },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.pszPath) + " trans " + std::to_string(c.usTrans));
        UPDATE_PARA_S stPara{};
        stPara.PathFlag = c.usPathFlag;
        stPara.TransType = c.usTrans;
        upd::CopyText(stPara.path, c.pszPath);
        char szFetch[UPDATE_FETCH_NAME_LEN];
        char szBin[UPDATE_FETCH_NAME_LEN];
        UPDATE_GetBinFileName(&stPara, szFetch, szBin);
        EXPECT_STREQ(szFetch, c.pszFetch);
        EXPECT_STREQ(szBin, c.pszBin);
    }
}

// The full name would have 505 + 12 = 517 characters. 511 leave room for "/Progr" behind the
// directory, and both names are cut alike.
TEST(GetBinFileName, LongPathIsCutAt511) {
    UPDATE_PARA_S stPara{};
    stPara.PathFlag = 1;
    stPara.TransType = 3;
    upd::CopyText(stPara.path, std::string(505, 'd'));
    char szFetch[UPDATE_FETCH_NAME_LEN];
    char szBin[UPDATE_FETCH_NAME_LEN];
    UPDATE_GetBinFileName(&stPara, szFetch, szBin);
    EXPECT_EQ(std::string(szFetch), std::string(505, 'd') + "/Progr");
    EXPECT_STREQ(szBin, szFetch);
}

// The command texts; that each value reaches the client as one argument is
// the device test's part.
TEST(GetFetchCmd, QuotesEveryValue) {
    // The client's error output goes to the log where it can: the device
    // test tries both; this workstation has what it has.
    const std::string errors = upd::LogAppendable() ? " 2>>/var/log/update.log" : "";
    char szCmd[UPDATE_FETCH_NAME_LEN];
    // The user and password are passed here too, but the tftp command has no place for them.
    ASSERT_EQ(UPDATE_GetFetchCmd(0, "10.0.0.1", "admin", "pw", "a b/Program.bin", "", szCmd), 0);
    EXPECT_EQ(szCmd,
              "mkdir -p /tmp;tftp -g -r 'a b/Program.bin' -l /tmp/Program.bin '10.0.0.1' "
              "-b 8192" +
                  errors);
    // A single quote cannot be escaped inside single quotes, so the one in b'ob ends the quoted
    // text, follows as \' and opens a new one. The semicolon in the password stays inside its
    // quotes and does not end the command.
    ASSERT_EQ(UPDATE_GetFetchCmd(1, "10.0.0.1", "b'ob", "p;w", "Program.bin", "", szCmd), 0);
    EXPECT_EQ(szCmd,
              "mkdir -p /tmp;ftpget -u 'b'\\''ob' -p 'p;w' '10.0.0.1' /tmp/Program.bin "
              "'Program.bin'" +
                  errors);
    // Transport 3 needs no client: success with an empty command.
    ASSERT_EQ(UPDATE_GetFetchCmd(3, "", "", "", "/mnt/Program.bin", "", szCmd), 0);
    EXPECT_STREQ(szCmd, "");
}

// The HTTP download (transport 5) writes /tmp: it is tried in the device.
TEST(GetFetchCmd, RefusesWhatDoesNotFit) {
    char szCmd[UPDATE_FETCH_NAME_LEN];
    // The name alone would fit the buffer; the command text around it makes it too long. Unlike a
    // file name, a command is refused and not cut, and the buffer is left as an empty string.
    const std::string name(460, 'n');
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_GetFetchCmd(0, "10.0.0.1", "", "", name.c_str(), "", szCmd), -1);
    EXPECT_STREQ(szCmd, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fetch command too long (549 characters)\n");
}

}  // namespace

/*
 * Runs two table-driven tests over the address checks: UPDATE_CheckIpAddr on a bare string, then
 * UPDATE_CheckRemote on a parameter block whose transfer type decides whether the address matters.
 * The rows give the expected result and console text, so a reworded message fails here just as a
 * changed return value does. The second test installs a flash layout in the global
 * g_pstFlashLayout first and puts the former pointer back at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "flash/flash_layout.h"
#include "front/update_args.h"

namespace {

struct AddrCase {
    const char* pszAddr;
    int iResult;
    const char* pszConsole;
};

TEST(CheckIpAddr, FormOfTheAddress) {
    constexpr AddrCase kCases[] = {
        {"192.168.1.10",    0,  ""                      },
        {"0.0.0.0",         0,  ""                      },
        {"300.1.1.1",       0,  ""                      },
        {"999.999.999.999", 0,  ""                      },
        {"1.2.3",           -1, "ip address  error(i)\n"},
        {"1.2.3.4.5",       -1, "ip address  error(i)\n"},
        {"1.2.3.",          -1, "ip address  error(i)\n"},
        {"1.2.3.4567",      -1, "ip address  error(i)\n"},
        {"",                -1, "ip address  error(i)\n"},
        {"1..2.3",          -1, "ip address  error(j)\n"},
        {".1.2.3",          -1, "ip address  error(j)\n"},
        {"1234.1.1.1",      -1, "ip address  error(j)\n"},
        {"1.2.3.a",         -1, ""                      },
        {"1.2.3.4 ",        -1, ""                      },
        {"-1.2.3.4",        -1, ""                      },
    };
    for (const AddrCase& c : kCases) {
        SCOPED_TRACE(std::string("address '") + c.pszAddr + "'");
        // gtest allows one stdout capture at a time, so each pass has to end its own before the
        // next row starts another.
        testing::internal::CaptureStdout();
        const int iResult = UPDATE_CheckIpAddr(c.pszAddr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.pszConsole);
        EXPECT_EQ(iResult, c.iResult);
    }
}

struct RemoteCase {
    uint16_t usTransType;
    const char* pszRemote;
    int iResult;
    const char* pszConsole;  // nullptr: the usage text
};

TEST(CheckRemote, ServerNeededOnlyForTftpAndFtp) {
    // The LOCAL row with "garbage" shows that the address is not judged there. A refused 1.2.3
    // gives two lines, the form error and then the invalid address; "host" gives only the second,
    // because the form check is silent about letters.
    constexpr RemoteCase kCases[] = {
        {UPDATE_TRANS_LOCAL,   "",         0,  ""                                                      },
        {UPDATE_TRANS_WEB,     "",         0,  ""                                                      },
        {UPDATE_TRANS_MYCLOUD, "",         0,  ""                                                      },
        {UPDATE_TRANS_LOCAL,   "garbage",  0,  ""                                                      },
        {UPDATE_TRANS_TFTP,    "10.0.0.1", 0,  ""                                                      },
        {UPDATE_TRANS_FTP,     "10.0.0.1", 0,  ""                                                      },
        {4,                    "10.0.0.1", 0,  ""                                                      },
        {UPDATE_TRANS_TFTP,    "",         -1, nullptr                                                 },
        {UPDATE_TRANS_FTP,     "",         -1, nullptr                                                 },
        {UPDATE_TRANS_TFTP,    "1.2.3",    -1, "ip address  error(i)\ninvalid remote address: 1.2.3\n" },
        {UPDATE_TRANS_FTP,     "1..2.3",   -1, "ip address  error(j)\ninvalid remote address: 1..2.3\n"},
        {UPDATE_TRANS_TFTP,    "host",     -1, "invalid remote address: host\n"                        },
    };
    // The pointer is shared by the whole process. The loop uses EXPECT, which carries on after a
    // failure, so a bad row still reaches the restore.
    const UPDATE_FLASH_LAYOUT_S* const pstSaved = g_pstFlashLayout;
    ASSERT_EQ(UPDATE_InitFlashLayout(&g_pstFlashLayout), 0);
    for (const RemoteCase& c : kCases) {
        SCOPED_TRACE("TransType " + std::to_string(c.usTransType) + " remote '" + c.pszRemote +
                     "'");
        UPDATE_PARA_S stPara{};
        stPara.TransType = c.usTransType;
        std::snprintf(stPara.remote, sizeof stPara.remote, "%s", c.pszRemote);
        testing::internal::CaptureStdout();
        const int iResult = UPDATE_CheckRemote(&stPara);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iResult, c.iResult);
        if (c.pszConsole != nullptr) {
            EXPECT_EQ(console, c.pszConsole);
        } else {
            // Searching backwards from position 0 can match only at the very start, so this
            // compares a prefix and leaves the rest of the usage text open.
            EXPECT_EQ(console.rfind("Update v2.01\nupdate software of device.\n", 0), 0u)
                << "expected the usage text, got: " << console;
        }
    }
    g_pstFlashLayout = pstSaved;
}

}  // namespace

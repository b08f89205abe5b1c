#include "usage.h"

#include <cstdint>
#include <cstdio>

#include "flash_layout.h"
#include "update_log.h"
#include "update_request.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr const char* kUpdaterVersion = "v2.01";

struct UsageLine {
    const char* pszText;
    uint16_t usNeeds;  // image type the board must support, 0 for every board
};

// Each line is followed by a newline; the three that end in "\n" are thus
// followed by an empty line.
constexpr UsageLine kUsageLines[] = {
    {"update software of device.\n",                                         0                        },
    {"Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n",        0                        },
    {"Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n",    0                        },
    {"PROTOCOL:",                                                            0                        },
    {"        -tftp           load remote file with tftp protocol",          0                        },
    {"        -ftp            load remote file with  ftp protocol",          0                        },
    {"        -local          load file from local path",                    0                        },
    {"        -mycloud        load file from cloud",                         0                        },
    {"FILE:",                                                                0                        },
    {"        all             update uImage, program and webctrl of device", 0                        },
    {"        uImage          update uImage  of device",                     0                        },
    {"        program         update program of device",                     0                        },
    {"        config          update config of device",                      0                        },
    {"        u-boot          update u-boot  of device",                     0                        },
    {"        activex         update activex and logo of device",            0                        },
    {"        slaveuboot      update slave uboot of device",                 UPDATE_TYPE_SLAVE_UBOOT  },
    {"        slavekernel     update slave kernel of device",                UPDATE_TYPE_SLAVE_KERNEL },
    {"        slaveprogram    update slave program of device",               UPDATE_TYPE_SLAVE_PROGRAM},
    {"OPTION:",                                                              0                        },
    {"        -username ftp username to be used",                            0                        },
    {"        -password ftp password to be used",                            0                        },
    {"        -reboot   reboot  device after update",                        0                        },
    {"        -wait     not reboot device after update",                     0                        },
    {"        -force    force update and ignore version",                    0                        },
    {"        -path     path of files in tftp or ftp server",                0                        },
    {"        -help     print help",                                         0                        },
};

}  // namespace

void UPDATE_PrintUsage() {
    const uint32_t ulSupport = g_pstFlashLayout != nullptr ? g_pstFlashLayout->ulSupportType : 0;
    UPDATE_PRINT("Update %s\n", kUpdaterVersion);
    for (const UsageLine& line : kUsageLines) {
        if ((line.usNeeds & ulSupport) != line.usNeeds) continue;
        UPDATE_PRINT("%s\n", line.pszText);
    }
    // The text may be followed by an exec or an exit that skips stdio.
    (void)std::fflush(stdout);  // nothing to do about a failed flush here
}

// flash_eraseall on a NAND node whose driver lacks the bad-block query.  The
// simulator answers the query on every NAND node, so this one answer comes
// from a stand-in in front of the simulated driver; every other request
// reaches the simulated flash.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "applet_child_run.h"
#include "device_guard.h"
#include "file_text.h"
#include "flash/applet_guarded_ops.h"
#include "flash/flash_applets.h"

namespace {

constexpr const char* kNode = "/dev/mtd9";

int WithoutBadBlockQuery(int fd, unsigned long request, void* arg) {
    if (request == MEMGETBADBLOCK) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::ioctl(fd, request, arg);
}

// Programs the whole node to 0x00 so that any erase would show as 0xFF.
void ProgramZeros(const char* node) {
    const upd::UniqueFd fd(::open(node, O_RDWR));
    ASSERT_TRUE(fd) << node << ": " << std::strerror(errno);
    mtd_info_user info{};
    ASSERT_EQ(::ioctl(fd.get(), MEMGETINFO, &info), 0) << std::strerror(errno);
    const std::string zeros(8192, '\0');
    for (uint32_t at = 0; at < info.size; at += zeros.size()) {
        ASSERT_EQ(::write(fd.get(), zeros.data(), zeros.size()), 8192) << std::strerror(errno);
    }
}

std::string ReadNode(const char* node) {
    std::string data;
    const upd::UniqueFd fd(::open(node, O_RDONLY));
    char buf[8192];
    for (ssize_t n; fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0;) {
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

TEST(FlashEraseallDevice, NandWithoutBadBlockQueryErasesNothing) {
    ProgramZeros(kNode);
    ASSERT_FALSE(HasFatalFailure());

    const upd::test::ChildResult got = upd::test::RunInChild([] {
        upd::SetMtdIoctlForTest(&WithoutBadBlockQuery);
        char name[] = "flash_eraseall";
        char device[] = "/dev/mtd9";
        char* argv[] = {name, device, nullptr};
        return UPDATE_FlashEraseallMain(2, argv);
    });

    EXPECT_EQ(got.exitStatus, 1);
    EXPECT_EQ(got.err, "update: bad block check not available\n");
    EXPECT_EQ(got.out, "");
    const std::string flash = ReadNode(kNode);
    EXPECT_EQ(flash.size(), 0x80000U);
    EXPECT_EQ(flash.find_first_not_of('\0'), std::string::npos)
        << "erased from 0x" << std::hex << flash.find_first_not_of('\0');
    EXPECT_EQ(upd::test::ReadText("/.devsim/violations").value_or(""), "");
}

}  // namespace

#pragma once
// Helpers of the writer and installation cases, which run inside a simulated
// device: "/tmp/busybox" as the updater, the console of a call, the device
// tools it ran (journal lines after a mark) and the pauses it asked for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "device_updater.h"
#include "file_text.h"
#include "flash/flash_layout.h"
#include "platform/plat_sleep.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"
#include "sim_device.h"

namespace upd::test {

// The tool calls recorded in the device's journal, each as its words.
inline std::vector<std::vector<std::string>> JournalCalls() {
    std::vector<std::vector<std::string>> calls;
    std::istringstream text(ReadText("/.devsim/journal").value_or(""));
    for (std::string line; std::getline(text, line);) {
        if (auto r = JsonRecord::Parse(line)) calls.push_back(r->argv);
    }
    return calls;
}

struct Call {
    int iResult = 0;
    std::string console;
    std::vector<std::vector<std::string>> tools;  // journal lines the call added
    int iPauses = 0;                              // seconds asked of the sleep seam
};

inline int g_iPauses = 0;

inline Call RunCall(const std::function<int()>& fn) {
    const size_t before = JournalCalls().size();
    g_iPauses = 0;
    const SleepFn previous =
        PLAT_SetSleepForTest([](unsigned s) { g_iPauses += static_cast<int>(s); });
    testing::internal::CaptureStdout();
    Call call;
    call.iResult = fn();
    call.console = testing::internal::GetCapturedStdout();
    (void)PLAT_SetSleepForTest(previous);
    call.iPauses = g_iPauses;
    const auto all = JournalCalls();
    call.tools.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return call;
}

inline void FailTool(const std::string& tool, const std::string& how) {
    std::filesystem::create_directories("/.devsim/fail");
    ASSERT_TRUE(WriteText("/.devsim/fail/" + tool, how + "\n"));
}

inline void ClearFailures() {
    std::error_code ec;
    std::filesystem::remove_all("/.devsim/fail", ec);
}

// The layout the entry chooses, set up as it does, and the update log open.
inline void ChooseLayout() {
    ASSERT_EQ(UPDATE_InitFlashLayout(&g_pstFlashLayout), 0);
    UPDATE_LogOpen();
}

// The first size bytes of a flash node, or "" when they cannot be read.
inline std::string ReadNode(const std::string& node, uint64_t size) {
    std::string data(size, '\0');
    const upd::UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::pread(fd.get(), data.data(), size, 0) != static_cast<ssize_t>(size)) return {};
    return data;
}

// Old bytes on the node, so that a write without its erase shows.
inline void Scribble(const std::string& node) {
    const upd::UniqueFd fd(::open(node.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const std::string zeros(2048, '\0');
    ASSERT_EQ(::pwrite(fd.get(), zeros.data(), zeros.size(), 0x20000), 2048);
}

inline std::string Repeat(const std::string& line, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += line;
    return text;
}

}  // namespace upd::test

#pragma once
// Helpers of the single-component cases, which run inside a simulated
// device: images, flash nodes read and scribbled on, requests, and a load
// with its console, tool calls and pauses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../flash/writer_device.h"
#include "file_text.h"
#include "install/run_state.h"
#include "install/single_update.h"
#include "package/update_request.h"
#include "package/update_status.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "test_package_fixture.h"

namespace upd::test {

using Words = std::vector<std::string>;

inline std::string Image(size_t size, unsigned salt) {
    const auto bytes = upd::test::PatternBytes(size, salt);
    return {bytes.begin(), bytes.end()};
}

// Where two flash contents first differ (their common length when one is a
// prefix of the other), or -1 when they are equal: a failure names a place
// instead of printing megabytes.
inline long long FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return -1;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return static_cast<long long>(i);
}

// The console without the applets' progress lines, which begin with a
// carriage return.
inline std::string WithoutProgress(const std::string& console) {
    std::string out;
    size_t begin = 0;
    while (begin < console.size()) {
        size_t end = console.find('\n', begin);
        end = end == std::string::npos ? console.size() : end + 1;
        if (console[begin] != '\r') out.append(console, begin, end - begin);
        begin = end;
    }
    return out;
}

inline bool PutFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return WriteText(path, bytes);
}

// A debug request; with a path, PathFlag is set.
inline UPDATE_PARA_S Request(uint16_t usTrans, uint16_t usType, const char* pszPath = nullptr) {
    UPDATE_PARA_S stPara{};
    stPara.TransType = usTrans;
    stPara.UpdateType = usType;
    stPara.DebugFlag = 1;
    upd::CopyText(stPara.remote, "127.0.0.1");
    if (pszPath != nullptr) {
        stPara.PathFlag = 1;
        upd::CopyText(stPara.path, pszPath);
    }
    return stPara;
}

class SingleDevice : public testing::Test {
  protected:
    void SetUp() override {
        upd::ResetRunState();
        ChooseLayout();
        ClearFailures();
    }
    void TearDown() override { UPDATE_LogClose(); }

    static Call Load(const UPDATE_PARA_S& stPara) {
        return RunCall([&stPara] { return UPDATE_LoadSingle(&stPara); });
    }
};

}  // namespace upd::test

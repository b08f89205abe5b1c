#pragma once
// The smallest whole packages for the device tests of the worker and the
// early relaunch: a header with version head, board list and sub-image
// table, and a payload whose checksum the head announces.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "platform/unique_fd.h"
#include "test_package_fixture.h"

namespace upd::test {

struct DevicePackage {
    std::string inner = "SIMNVR7N128B1016P01";
    std::string pub = "B1016P01";
    std::string boards = "SIM-NVR-B7";
    std::vector<RawEntry> entries = {
        {"uImage", 16, 4096, 0}
    };
    std::vector<unsigned char> payload = PatternBytes(64, 7);
    bool badCrc = false;
};

// The entries of a package that carries a boot loader and a kernel at their
// positions of layout 7 (0 and 3), from the default payload: a run for the
// kernel or the boot loader has something to install.
inline std::vector<RawEntry> BootLoaderAndKernel() {
    return {
        {"u-boot", 16, 4096, 0},
        {"",       0,  0,    0},
        {"",       0,  0,    0},
        {"uImage", 16, 4112, 0},
    };
}

// Writes the package to path and returns its payload checksum.
inline uint32_t WritePackage(const std::string& path, const DevicePackage& pkg) {
    std::vector<unsigned char> bytes =
        PackageHeader(static_cast<uint32_t>(pkg.entries.size()), pkg.entries);
    bytes.insert(bytes.end(), pkg.payload.begin(), pkg.payload.end());
    WriteFile(path, bytes);
    uint32_t crc = 0;
    {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || UPDATE_CountFileCrc(fd.get(), &crc) != 0) return 0;
    }
    const std::string head =
        pkg.inner + "$x$" + pkg.pub + "$" + std::to_string(pkg.badCrc ? crc ^ 1u : crc);
    for (size_t i = 0; i < head.size() && i < 255; ++i)
        bytes[i] = static_cast<unsigned char>(head[i]);
    for (size_t i = 0; i < pkg.boards.size() && i < 1791; ++i)
        bytes[256 + i] = static_cast<unsigned char>(pkg.boards[i]);
    WriteFile(path, bytes);
    return crc;
}

}  // namespace upd::test

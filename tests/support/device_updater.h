#pragma once
// "/tmp/busybox" as the real updater: the flash writer runs its applets
// through it, and a test executable copied there would run its own cases.

#include <filesystem>

namespace upd::test {

inline void InstallBusybox() {
    std::filesystem::copy_file(UPDATE_TEST_UPDATER, "/tmp/busybox",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace upd::test

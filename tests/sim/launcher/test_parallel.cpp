// Devices started at the same time stay apart.

#include <gtest/gtest.h>

#include <thread>

#include "sim_device.h"

namespace {

using upd::test::DeviceRun;
using upd::test::RunProgram;

// Eight throw-away devices run at once, each writing its own number to /tmp and to flash, and each
// must read back its own number after a pause in which the others write.
TEST(Parallel, ThrowAwayDevicesStayApart) {
    // Ids must stay one digit long, because head reads a single byte from flash: device 3 prints
    // "3\n", then "3" and "id\n".
    constexpr int kDevices = 8;
    std::vector<DeviceRun> runs(kDevices);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([i, &runs] {
            const std::string id = std::to_string(i);
            runs[static_cast<size_t>(i)] = RunProgram(
                {upd::test::DefaultDevsim(), "exec", "--", "/bin/sh", "-c",
                 "echo " + id + " > /tmp/id; printf " + id +
                     " | dd of=/dev/mtd2 bs=2048 conv=sync 2>/dev/null; sleep 0.2; cat /tmp/id; "
                     "head -c 1 /dev/mtd2; ls /tmp | grep -x id"});
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        const std::string id = std::to_string(i);
        EXPECT_EQ(runs[static_cast<size_t>(i)].status, 0) << runs[static_cast<size_t>(i)].err;
        EXPECT_EQ(runs[static_cast<size_t>(i)].out, id + "\n" + id + "id\n");
    }
}

}  // namespace

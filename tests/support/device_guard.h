#pragma once
// Device tests signal process 1, kill processes by name and rewrite /proc,
// /dev, /tmp and /var.  Including this header makes the test program refuse
// to run anywhere but inside a simulated device.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace upd::test {

inline bool InsideSimulatedDevice() {
    return ::access("/.devsim/device.conf", F_OK) == 0;
}

class DeviceGuard : public testing::Environment {
  public:
    void SetUp() override {
        if (InsideSimulatedDevice()) return;
        std::fputs("device tests run only inside a simulated device (devsim exec)\n", stderr);
        std::_Exit(2);
    }
};

inline testing::Environment* const kDeviceGuard =
    testing::AddGlobalTestEnvironment(new DeviceGuard);

}  // namespace upd::test

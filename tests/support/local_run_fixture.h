#pragma once
// The fixture of the device cases that run the worker's steps in the test's
// own thread: no sleeps, the process-wide state reset around each case, the
// product's layout, the local package directory /tmp/pkg and /tmp/busybox.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "device_updater.h"
#include "flash/flash_layout.h"
#include "install/run_state.h"
#include "package/update_request.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"

namespace upd::test {

class LocalRunTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = upd::PLAT_SetSleepForTest(&NoSleep);
        upd::ResetRunState();
        ASSERT_EQ(UPDATE_InitFlashLayout(&g_pstFlashLayout), 0);
        (void)::mkdir("/tmp/pkg", 0755);
        upd::test::InstallBusybox();
    }
    void TearDown() override {
        (void)upd::PLAT_SetSleepForTest(saved_);
        upd::ResetRunState();
    }

    // A request for "all" from the local directory /tmp/pkg.
    static UPDATE_PARA_S LocalRequest() {
        UPDATE_PARA_S stPara{};
        stPara.TransType = UPDATE_TRANS_LOCAL;
        stPara.PathFlag = 1;
        stPara.RebootFlag = 1;
        stPara.UpdateType = UPDATE_TYPE_ALL;
        upd::CopyText(stPara.path, "/tmp/pkg");
        upd::CopyText(stPara.user, "admin");
        return stPara;
    }

  private:
    static void NoSleep(unsigned /*seconds*/) {}
    upd::SleepFn saved_ = nullptr;
};

}  // namespace upd::test

#include <gtest/gtest.h>

#include <thread>

#include "package/package_state.h"
#include "package/update_status.h"

namespace {

// What a worker writes after its progress 100 (the update record, the
// clean-up) must be complete when the driver's wait returns; a reset between
// runs takes the previous worker's end mark away.
TEST(WorkerEnd, AwaitReturnsAfterTheWorkersLastWrites) {
    int iRecord = 0;
    for (const int iRun : {1, 2}) {
        SCOPED_TRACE(iRun);
        upd::ResetPackageState();
        std::thread worker([&iRecord, iRun] {
            UPDATE_SetStatus(0, 100, 0);
            iRecord = iRun;
            UPDATE_MarkWorkerEnded();
        });
        UPDATE_AwaitWorkerEnd();
        EXPECT_EQ(iRecord, iRun);
        worker.join();
    }
    upd::ResetPackageState();
}

// A worker that never gets to its end does not hold the driver for ever.
TEST(WorkerEnd, TheWaitIsBounded) {
    upd::ResetPackageState();
    UPDATE_SetStatus(0, 100, 0);
    EXPECT_FALSE(UPDATE_AwaitWorkerEndFor(0));
    UPDATE_MarkWorkerEnded();
    EXPECT_TRUE(UPDATE_AwaitWorkerEndFor(0));
    upd::ResetPackageState();
}

}  // namespace

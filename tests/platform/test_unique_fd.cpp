// The owners of descriptors, files and command pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/unique_fd.h"

namespace {

// F_GETFD changes nothing and fails for a number that isn't open. The system reuses closed
// numbers, so the answer holds only as long as nothing else has been opened since the close.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesWhenItGoes) {
    int raw = -1;
    {
        const upd::UniqueFd fd(OpenNull());
        raw = fd.get();
        ASSERT_TRUE(fd.valid());
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));
    const upd::UniqueFd none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), -1);
}

// The first descriptor travels from a to b to c and must stay open all the way, while the second
// one is closed when c is assigned over.
TEST(UniqueFd, MovesHandOverAndCloseWhatWasHeld) {
    upd::UniqueFd a(OpenNull());
    const int first = a.get();
    upd::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_EQ(b.get(), first);

    upd::UniqueFd c(OpenNull());
    const int second = c.get();
    c = std::move(b);
    EXPECT_FALSE(IsOpen(second)) << "the descriptor it held before";
    EXPECT_EQ(c.get(), first);
    EXPECT_TRUE(IsOpen(first));

    // Through a second name, as a self-move happens in real code (and
    // without clang's warning about the plain one).
    upd::UniqueFd& same = c;
    // An assignment that closed the held descriptor before taking the new one would lose it here,
    // where both are the same.
    c = std::move(same);
    EXPECT_TRUE(IsOpen(first)) << "moved onto itself";
}

TEST(UniqueFd, ReleaseGivesUpOwnership) {
    int raw = -1;
    {
        upd::UniqueFd fd(OpenNull());
        raw = fd.release();
        EXPECT_FALSE(fd.valid());
    }
    EXPECT_TRUE(IsOpen(raw));
    // After release no object owns the descriptor, so the test closes it by hand.
    close(raw);
}

TEST(UniqueFd, ResetClosesAndKeepsErrno) {
    upd::UniqueFd fd(OpenNull());
    const int raw = fd.get();
    errno = ENOSPC;
    fd.reset();
    EXPECT_EQ(errno, ENOSPC) << "the error a caller is about to report";
    EXPECT_FALSE(IsOpen(raw));

    // A descriptor that is already gone fails its close without touching errno.
    upd::UniqueFd stale(raw);
    // Closing a number that isn't open fails with EBADF, which would replace EIO if reset let it
    // through.
    errno = EIO;
    stale.reset();
    EXPECT_EQ(errno, EIO);
}

TEST(UniqueStream, FilesAndPipesAreClosed) {
    int raw = -1;
    {
        const upd::UniqueFile file(std::fopen("/dev/null", "r"));
        ASSERT_TRUE(file);
        // The number has to be taken while the stream is open, for the check after the scope has
        // closed it.
        raw = fileno(file.get());
    }
    EXPECT_FALSE(IsOpen(raw));
    {
        const upd::UniquePipe pipe(popen("printf ok", "r"));
        ASSERT_TRUE(pipe);
        char text[8] = {};
        // The command prints no newline, so fgets returns at the end of the output, with "ok"
        // complete.
        ASSERT_NE(std::fgets(text, sizeof text, pipe.get()), nullptr);
        EXPECT_STREQ(text, "ok");
        raw = fileno(pipe.get());
    }
    EXPECT_FALSE(IsOpen(raw)) << "pclose closes the pipe and reaps the command";
}

}  // namespace

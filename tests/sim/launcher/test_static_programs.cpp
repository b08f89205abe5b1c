// A statically linked program gets no flash in a device (the flash library
// comes with the dynamic loader): devsim refuses to start one, whoever asks,
// with a message, instead of letting it work on the bare image files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "exec_guard.h"
#include "file_text.h"
#include "platform/unique_fd.h"
#include "sim_device.h"

namespace {

using upd::test::SimDevice;
using upd::test::TempDir;

const std::string kStatic = UPDATE_TEST_STATIC_PROBE;
const std::string kStaticPie = UPDATE_TEST_STATIC_PIE_PROBE;

// The first line of every refusal, printed before the program that tried the start reports its own
// "Permission denied". The cases append that second line, whose wording depends on who it was:
// devsim, the shell or busybox.
std::string Refused(const std::string& what) {
    return "devsim: " + what +
           " is a statically linked program, which the device's flash does not reach; refused\n";
}

TEST(StaticPrograms, AreRefusedWithAMessageWhoeverStartsThem) {
    TempDir dir;
    const std::string script = dir.file("script");
    // The script is itself no ELF file; the static program comes in only through its "#!" line, so
    // the refusal has to name both.
    ASSERT_TRUE(upd::test::WriteText(script, "#!" + kStatic + "\n"));
    // Without the execute bit the start would fail with "Permission denied" anyway, and the
    // refusal under test would not be reached.
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    // The device's updater is the static probe, so the flashcp case below reaches it through
    // busybox and not by its own path.
    SimDevice dev(dir, {"--updater", kStatic});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::string out;
        std::string err;
    };
    // The status is that of the outermost command. devsim ends with 126 when it cannot run its
    // command, and busybox with 127. Where a shell makes the try, the 126 is in the output,
    // printed by "echo $?", and the shell itself ends with 0. The FIFO case discards the error
    // text and checks that the run ends at all: opening a FIFO to read normally waits for a
    // writer. The last case shows that the same device still starts dynamic programs.
    const Case cases[] = {
        {"the command itself",
         {kStatic},
         126,                                                                                         "",
         Refused(kStatic) + "devsim: cannot run " + kStatic + ": Permission denied\n"                                },
        {"a static PIE",
         {kStaticPie},
         126,                                                                                         "",
         Refused(kStaticPie) + "devsim: cannot run " + kStaticPie + ": Permission denied\n"                          },
        {"run by a device program",
         {"/bin/sh", "-c", kStatic + "; echo $?"},
         0,                                                                                           "126\n",
         Refused(kStatic) + "/bin/sh: 1: " + kStatic + ": Permission denied\n"                                       },
        {"a script whose interpreter is static",
         {script},
         126,                                                                                         "",
         Refused(kStatic + " (the interpreter of " + script + ")") + "devsim: cannot run " +
             script + ": Permission denied\n"                                                                        },
        {"the updater of busybox's applets",
         {"/bin/busybox", "flashcp", "/dev/null", "/dev/mtd8"},
         127,                                                                                         "",
         Refused(kStatic) + "busybox: cannot run " + kStatic + ": Permission denied\n"                               },
        {"a FIFO named as a program does not stall the device",
         {"/bin/sh", "-c", "mkfifo /tmp/f && chmod +x /tmp/f && /tmp/f 2>/dev/null; echo $?"},
         0,                                                                                           "126\n",
         ""                                                                                                          },
        {"a dynamic program still runs",                        {"/bin/sh", "-c", "echo dynamic"}, 0, "dynamic\n", ""},
    };
    // All cases share one device, so a refused start must leave it able to run the next command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = dev.Run(c.argv);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

bool StaticFile(const std::string& path) {
    // The descriptor closes itself on return. A path that cannot be opened counts as not static,
    // and IsStaticProgram is not called for it.
    upd::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && devsim::IsStaticProgram(fd.get());
}

TEST(StaticPrograms, OnlyStaticElfProgramsCount) {
    TempDir dir;
    ASSERT_TRUE(upd::test::WriteText(dir.file("script"), "#!/bin/sh\necho\n"));
    // An empty file has no ELF header to read; the answer must be a plain no, not an error.
    ASSERT_TRUE(upd::test::WriteText(dir.file("empty"), ""));
    EXPECT_TRUE(StaticFile(kStatic));
    // A static PIE has the same ELF file type as a shared library or a dynamic PIE, so the type
    // alone cannot tell them apart.
    EXPECT_TRUE(StaticFile(kStaticPie));
    // Relies on the workstation's own shell being dynamically linked, as this check runs outside
    // any device.
    EXPECT_FALSE(StaticFile("/bin/sh"));
    EXPECT_FALSE(StaticFile(dir.file("script")));
    EXPECT_FALSE(StaticFile(dir.file("empty")));
#if defined(__x86_64__)
    // The dynamic loader run as a program preloads like any other.
    EXPECT_FALSE(StaticFile("/lib64/ld-linux-x86-64.so.2"));
#endif
}

}  // namespace

// `cmake --install BUILD --prefix /usr --strip` into a staging root, as an
// embedded build system runs it: the tree holds the updater, the package
// tool and the documentation, the programs are stripped, and they work.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "elf_sections.h"
#include "manifest_package.h"
#include "sim_device.h"
#include "temp_dir.h"

namespace {

using upd::test::RunProgram;
using upd::test::TempDir;

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

TEST(StagedInstall, TreeIsStrippedAndWorks) {
    TempDir dir;
    const std::string stage = dir.file("stage");
    const auto install =
        RunProgram({"/usr/bin/env", "DESTDIR=" + stage, UPDATE_TEST_CMAKE, "--install",
                    UPDATE_TEST_BUILD_DIR, "--prefix", "/usr", "--strip"});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string updater = stage + "/usr/bin/update";
    const std::string pkgtool = stage + "/usr/bin/pkgtool";
    const std::string docs = stage + "/usr/" + UPDATE_TEST_DOCDIR;
    for (const std::string& program : {updater, pkgtool}) {
        SCOPED_TRACE(program);
        ASSERT_TRUE(IsExecutableFile(program));
        const auto debug = pkgtool::ReadElfDebugSections(program);
        ASSERT_TRUE(debug.has_value());
        EXPECT_EQ(debug->count, 0);
    }
    EXPECT_LE(std::filesystem::file_size(updater), std::filesystem::file_size(UPDATE_TEST_UPDATER));
    EXPECT_TRUE(std::filesystem::is_regular_file(docs + "/README.md"));
    EXPECT_TRUE(std::filesystem::is_regular_file(docs + "/pkgtool.md"));

    // The staged package tool packs the staged updater without a warning.
    upd::test::Manifest manifest;
    manifest.components = {"updater " + updater};
    const auto create = upd::test::MakeManifestPackage(pkgtool, dir.file("manifest"), manifest,
                                                       dir.file("Program.bin"));
    EXPECT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(create.err, "");
    const auto verify = RunProgram({pkgtool, "verify", dir.file("Program.bin")});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    // The staged updater runs in a simulated device.
    const auto run =
        RunProgram({UPDATE_TEST_DEVSIM, "exec", "--updater", updater, "--", updater, "-i"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Inerversion: SIMNVR7N128B1015P01\n");
}

}  // namespace

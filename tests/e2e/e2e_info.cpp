// The information requests of the real updater in simulated devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "sim_device.h"
#include "temp_dir.h"

namespace {

using upd::test::SimDevice;
using upd::test::TempDir;

// The reports below derive from these four lines: PUB gives the current version, NEW the new Pub
// version and INN the inner version, while BUILD gives both the build date and the suffix of the
// new version.
constexpr const char* kVersionFile =
    "PUB:B3119P30\nNEW:B3120P01\nINN:KWTDM614J207S05-1\nBUILD:2019-03-05 10:20:30\n";

// The updater's output is compared byte for byte with this text, spelling of the labels included.
// The suffix .190305 is the BUILD date 2019-03-05 as yymmdd; the board type and Uboot version come
// from the options that create the device, not from the version file.
constexpr const char* kFullReport =
    "Current version: B3119P30\n"
    "New Pub version: B3120P01.190305\n"
    "Inerversion: KWTDM614J207S05-1\n"
    "Board type: NVR5216-8P\n"
    "Uboot version: U2.1.7\n"
    "Build date: 2019-03-05 10:20:30\n";

// Without a version file the date suffix falls back to 000000 and the build date to two spaces,
// while the board lines stay, as they don't depend on that file.
constexpr const char* kUnknownReport =
    "open version file error\n"
    "Current version: Unknown\n"
    "New Pub version: Unknown.000000\n"
    "Inerversion: Unknown\n"
    "Board type: NVR5216-8P\n"
    "Uboot version: U2.1.7\n"
    "Build date:  \n";

// Runs the updater with words in a fresh device and reports, after its
// output, its exit status and whether it left the log or its relocated copy.
struct InfoRun {
    // When this is false, out is empty and creation holds the error text, so callers check it
    // before they compare any output.
    bool bCreated = false;
    std::string creation;
    std::string out;
};

// Empty versionOptions install kVersionFile; otherwise the given options take its place. The words
// go into a shell command unquoted, so "update -v" reaches the updater as two arguments.
InfoRun RunInfo(const std::vector<std::string>& versionOptions, const std::string& words) {
    const TempDir dir;
    InfoRun result;
    std::vector<std::string> options = {"--board-type", "NVR5216-8P", "--uboot-rev", "U2.1.7"};
    if (versionOptions.empty()) {
        const std::string file = dir.file("version");
        upd::test::WriteText(file, kVersionFile);
        options.insert(options.end(), {"--version-file", file});
    } else {
        options.insert(options.end(), versionOptions.begin(), versionOptions.end());
    }
    const std::string updater = dir.file("update");
    std::filesystem::copy_file(UPDATE_TEST_UPDATER, updater);
    // The version file must exist before this line, since the options name it. Being declared
    // after dir, the device is also destroyed before the directory it lives in.
    const SimDevice device(dir, options);
    result.bCreated = device.created();
    result.creation = device.creation().err;
    if (!result.bCreated) return result;
    // The exit status is echoed at once, before another command can replace $?. A file left behind
    // adds a line such as "left /var/log/update.log" after "exit 0", and the closing true hides
    // the status of the last test.
    const upd::test::DeviceRun run =
        device.Sh(updater + " " + words +
                  "; echo \"exit $?\"; for f in /var/log/update.log /tmp/memupdate; do"
                  " test -e $f && echo \"left $f\"; done; true");
    result.out = run.out;  // the launcher may add notes on its standard error
    return result;
}

struct InfoCase {
    const char* pszName;
    std::vector<std::string> versionOptions;  // empty: the version file above
    const char* pszWords;
    // The whole output including the exit line, so a case that ends in "exit 0\n" also proves that
    // neither file was left.
    std::string expected;
};

TEST(E2eInfo, VersionReports) {
    const InfoCase cases[] = {
        {"full report",                {},                    "-v",        std::string(kFullReport) + "exit 0\n"                    },
        {"full report, long word",     {},                    "-version",  std::string(kFullReport) + "exit 0\n"                    },
        {"through the update applet",  {},                    "update -v", std::string(kFullReport) + "exit 0\n"                    },
        {"inner version",              {},                    "-i",        "Inerversion: KWTDM614J207S05-1\nexit 0\n"               },
        {"no version file",            {"--no-version-file"}, "-v",        std::string(kUnknownReport) + "exit 0\n"                 },
        {"inner version without file",
         {"--no-version-file"},
         "-i",                                                             "open version file error\nInerversion: Unknown\nexit 0\n"},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const InfoRun run = RunInfo(c.versionOptions, c.pszWords);
        // A device that can't be created ends the whole test here, so later cases don't run; a
        // wrong report only marks its own case and the loop goes on.
        ASSERT_TRUE(run.bCreated) << run.creation;
        EXPECT_EQ(run.out, c.expected);
    }
}

TEST(E2eInfo, VersionFileAtTheRoot) {
    const TempDir dir;
    const std::string file = dir.file("version");
    upd::test::WriteText(file, kVersionFile);
    const std::string updater = dir.file("update");
    std::filesystem::copy_file(UPDATE_TEST_UPDATER, updater);
    const SimDevice device(dir, {"--board-type", "NVR5216-8P", "--uboot-rev", "U2.1.7",
                                 "--version-file", file, "--version-at", "/.version"});
    ASSERT_TRUE(device.created()) << device.creation().err;
    // If the file also turned up under /program, the extra word would break the exact comparison
    // below. The updater comes last, so the shell's status is the updater's own.
    const upd::test::DeviceRun run =
        device.Sh("test -e /program/.version && echo unexpected; " + updater + " -v");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kFullReport);
}

TEST(E2eInfo, HelpPrintsTheUsage) {
    const InfoRun run = RunInfo({}, "-help");
    ASSERT_TRUE(run.bCreated) << run.creation;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(run.out.rfind("Update v2.01\nupdate software of device.\n\n", 0), 0u) << run.out;
    // Matching the last option together with the exit line shows that nothing is printed after the
    // usage and that the updater exits with 0.
    EXPECT_NE(run.out.find("\n        -help     print help\nexit 0\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("left "), std::string::npos) << run.out;
}

}  // namespace

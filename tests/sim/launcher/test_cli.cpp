// devsim's commands that work on a state directory from the workstation.

#include <gtest/gtest.h>

#include <fstream>

#include "sim_device.h"

namespace {

using upd::test::RunProgram;
using upd::test::SimDevice;
using upd::test::TempDir;

// Each row passes one faulty option set to create and checks the status and the exact message. In
// every case the state directory must not exist afterwards, so a refused call leaves nothing half
// made.
TEST(Cli, CreateRefusesBadOptions) {
    // A value the parser can judge is a usage error (2); one that needs
    // the profile is found while the device is made (125).
    struct Bad {
        std::vector<std::string> options;
        int status;
        std::string err;
    };
    // Blocks count from 0: mtd4 has 64 of them, so 63 is the last valid number and 64 is refused.
    // The number x can be judged without a profile and gives status 2, while mtd4:64 and mtd12:1
    // need the profile and give 125.
    const Bad kBad[] = {
        {{"--bad", "mtd4:64"},                    125, "devsim: --bad: mtd4 has 64 blocks, no block 64\n"               },
        {{"--bad", "mtd12:1"},                    125, "devsim: --bad: the nand profile has no node mtd12\n"            },
        {{"--bad", "mtd4:x"},                     2,   "devsim: --bad: not a number: x\n"                               },
        {{"--sleep-scale", "fast"},               2,   "devsim: --sleep-scale: not a number >= 0: fast\n"               },
        {{"--rootfs", "ntfs"},
         2,                                            "devsim: --rootfs: one of yaffs2, jffs2, squashfs, ubifs, ext4\n"},
        {{"--cmdline", "a\nb"},                   2,   "devsim: --cmdline: the value holds a line end\n"                },
        {{"--nvram", "../x=1"},                   2,   "devsim: --nvram: bad variable name ../x\n"                      },
        {{"--env", "=1"},                         2,   "devsim: --env: expected NAME=VALUE\n"                           },
        {{"--profile"},                           2,   "devsim: --profile: 1 required NAME missing\n"                   },
        {{"--version", "V", "--no-version-file"},
         2,                                            "devsim: --version excludes --no-version-file\n"                 },
    };
    for (const Bad& b : kBad) {
        SCOPED_TRACE(b.options[0]);
        // A new directory for each row, so that nothing left by one call can change the outcome of
        // the next.
        TempDir dir;
        std::vector<std::string> argv = {upd::test::DefaultDevsim(), "create", dir.file("d")};
        argv.insert(argv.end(), b.options.begin(), b.options.end());
        const auto run = RunProgram(argv);
        EXPECT_EQ(run.status, b.status);
        EXPECT_EQ(run.err, b.err);
        EXPECT_FALSE(std::filesystem::exists(dir.file("d")));
    }
}

// create must not overwrite a device that is already there.
TEST(Cli, CreateKeepsAnExistingDevice) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto again = RunProgram({dev.devsim(), "create", dev.state()});
    EXPECT_EQ(again.status, 125);
    EXPECT_EQ(again.err, "devsim: " + dev.state() + " exists and is not empty\n");
    // The temporary directory exists but holds no device.conf of its own, so a command that needs
    // a device refuses it instead of treating it as an empty one.
    const auto none = RunProgram({dev.devsim(), "parts", dir.path().string()});
    EXPECT_EQ(none.status, 125);
    EXPECT_EQ(none.err, "devsim: " + dir.path().string() + " is not a device (no device.conf)\n");
}

TEST(Cli, PartsListsNodesWithUseAndBadBlocks) {
    TempDir dir;
    SimDevice dev(dir, {"--bad", "mtd8:2,5"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // conv=sync pads the three bytes to a full block of 2048, one page of this flash, which is why
    // the used column shows 2048.
    ASSERT_EQ(dev.Sh("printf abc | dd of=/dev/mtd8 bs=2048 conv=sync 2>/dev/null").status, 0);
    const auto run = dev.Devsim("parts");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // One heading and the twelve nodes mtd0 to mtd11, so the line of node N is all[N + 1].
    ASSERT_EQ(all.size(), 13u) << run.out;
    EXPECT_EQ(all[0],
              "node        name             size        erasesize writesize used       bad");
    // dd pads the page with zeros, which are programmed bytes; the chip
    // shows the partition's page and bad blocks at their chip positions.
    EXPECT_EQ(all[1],
              "mtd0        chip             0x08000000  0x20000   0x800     2048       924,927");
    // The partition counts its bad blocks from its own start, the chip from the start of the
    // flash. Here mtd8 begins at chip block 922, so its blocks 2 and 5 are the 924 and 927 in the
    // line of mtd0.
    EXPECT_EQ(all[9],
              "mtd8        custom           0x00100000  0x20000   0x800     2048       2,5");
}

TEST(Cli, DumpGivesFlashBytes) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // seek=3 skips three blocks of 2048, so the text lands at offset 6144, and conv=sync fills
    // that page with zeros up to 8192. The checks below split the dump at these offsets.
    ASSERT_EQ(dev.Sh("printf 'env!' | dd of=/dev/mtd2 bs=2048 seek=3 conv=sync 2>/dev/null").status,
              0);
    const auto to_file = dev.Devsim("dump", {"mtd2", dir.file("mtd2.bin")});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    std::ifstream in(dir.file("mtd2.bin"), std::ios::binary);
    // The extra parentheses around the first argument keep the line from being parsed as a
    // function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 0x80000u);
    // Flash that was never programmed reads as 0xff, so the bytes before and after the written
    // page must all have that value.
    EXPECT_EQ(bytes.substr(0, 6144), std::string(6144, '\xff'));
    EXPECT_EQ(bytes.substr(6144, 4), "env!");
    EXPECT_EQ(bytes.substr(6148, 2044), std::string(2044, '\0'));
    EXPECT_EQ(bytes.substr(8192), std::string(0x80000 - 8192, '\xff'));
    const auto to_stdout = dev.Devsim("dump", {"mtd2"});
    // Without a file name the dump goes to standard output and must give the same bytes, zeros and
    // 0xff included.
    EXPECT_EQ(to_stdout.out, bytes);
    EXPECT_EQ(dev.Devsim("dump", {"mtd12"}).err, "devsim: the device has no node mtd12\n");
}

// A partition is a window onto its chip: its dump ends where it ends, also
// where the chip holds data further on (a later partition written) and
// across a bad block.
TEST(Cli, DumpHoldsExactlyThePartition) {
    for (const char* profile : {"nand", "nor"}) {
        SCOPED_TRACE(profile);
        TempDir dir;
        const bool nand = std::string(profile) == "nand";
        std::vector<std::string> options = {"--profile", profile};
        // The bad block sits in mtd3, just before the written mtd4. A dump that skipped it and
        // went on reading would come out shifted or run into the data of mtd4.
        if (nand) options.insert(options.end(), {"--bad", "mtd3:1"});
        SimDevice dev(dir, options);
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        // Puts data behind mtd1, mtd2 and mtd3. If one of their dumps ran past its end, "kern"
        // could appear in it.
        ASSERT_EQ(dev.Sh("printf 'kern' | dd of=/dev/mtd4 bs=2048 conv=sync 2>/dev/null").status,
                  0);
        // The same nodes have other sizes in each profile, so the expected length depends on the
        // one in use.
        const std::vector<std::pair<std::string, size_t>> parts = {
            {"mtd1", nand ? 0xc0000 : 0x60000  },
            {"mtd2", nand ? 0x80000 : 0x10000  },
            {"mtd3", nand ? 0xa00000 : 0x1d0000},
            {"mtd4", nand ? 0x800000 : 0x300000},
        };
        for (const auto& [node, size] : parts) {
            SCOPED_TRACE(node);
            const auto run = dev.Devsim("dump", {node});
            ASSERT_EQ(run.status, 0) << run.err;
            ASSERT_EQ(run.out.size(), size);
            // Compares the command's output with the fixture's own dump of the node, apart from
            // the checks on length and content.
            EXPECT_EQ(run.out, dev.Dump(node));
            // The text "kern" and 2044 zeros make up the one padded page of 2048 bytes. For the
            // other nodes this is empty, so the search below starts at 0 and requires erased flash
            // throughout.
            const std::string written = node == "mtd4" ? "kern" + std::string(2044, '\0') : "";
            EXPECT_EQ(run.out.substr(0, written.size()), written);
            EXPECT_EQ(run.out.find_first_not_of('\xff', written.size()), std::string::npos);
        }
    }
}

// The statuses tell three kinds of failure apart: 1 for a variable that doesn't exist, 125 for a
// name that is refused, and 2 for a call with an argument missing.
TEST(Cli, NvramGetAndSet) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    EXPECT_EQ(dev.Devsim("nvram", {"set", "sync_mmap", "1"}).status, 0);
    const auto got = dev.Devsim("nvram", {"get", "sync_mmap"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "1\n");
    // Reads the value through the fixture as well, so set and get can't pass merely by agreeing
    // with each other.
    EXPECT_EQ(dev.NvramGet("sync_mmap"), "1");
    const auto missing = dev.Devsim("nvram", {"get", "nothing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "devsim: no NVRAM variable nothing\n");
    EXPECT_EQ(dev.Devsim("nvram", {"set", "../escape", "1"}).status, 125);
    // A value that looks like an option follows "--".
    EXPECT_EQ(dev.Devsim("nvram", {"set", "flags", "--", "-x"}).status, 0);
    EXPECT_EQ(dev.NvramGet("flags"), "-x");
    EXPECT_EQ(dev.Devsim("nvram", {"get"}).status, 2);
}

// The chosen answer is kept in a state file of its own for get and for set, as one line with the
// number. Clearing it leaves nothing to read there.
TEST(Cli, NvramAnswerSetsWhatASucceedingRequestReturns) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    EXPECT_EQ(dev.Devsim("nvram", {"answer", "get", "2"}).status, 0);
    EXPECT_EQ(dev.ReadState("nvram_get_answer"), "2\n");
    EXPECT_EQ(dev.Devsim("nvram", {"answer", "set", "5184"}).status, 0);
    EXPECT_EQ(dev.ReadState("nvram_set_answer"), "5184\n");
    EXPECT_EQ(dev.Devsim("nvram", {"answer", "get", "clear"}).status, 0);
    EXPECT_EQ(dev.ReadState("nvram_get_answer"), "");
    // The answer has to be a positive number below 1000000, so zero, a negative number, the limit
    // itself and a plain word all count as usage errors.
    for (const char* pszBad : {"0", "-1", "1000000", "x"})
        EXPECT_EQ(dev.Devsim("nvram", {"answer", "set", pszBad}).status, 2) << pszBad;
    EXPECT_EQ(dev.Devsim("nvram", {"answer", "put", "1"}).status, 2);
}

// Both commands only prepare files in the state directory, so the test checks their contents and
// doesn't run the programs they concern.
TEST(Cli, FailAndServePrepareTheState) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    EXPECT_EQ(dev.Devsim("fail", {"tftp", "2"}).status, 0);
    // The file holds what was asked for as text: a number or the word always.
    EXPECT_EQ(dev.ReadState("fail/tftp"), "2\n");
    EXPECT_EQ(dev.Devsim("fail", {"tftp", "always"}).status, 0);
    EXPECT_EQ(dev.ReadState("fail/tftp"), "always\n");
    EXPECT_EQ(dev.Devsim("fail", {"tftp", "clear"}).status, 0);
    // Looks at the path itself, because clear has to remove the file and not just empty it.
    EXPECT_FALSE(std::filesystem::exists(dev.state() + "/fail/tftp"));
    const auto soon = dev.Devsim("fail", {"tftp", "soon"});
    EXPECT_EQ(soon.status, 2);
    EXPECT_EQ(soon.err, "devsim: HOW: expected a number, always or clear: soon\n");
    EXPECT_EQ(dev.Devsim("fail", {"nandwrite", "3", "--arg", "/dev/mtd6"}).status, 0);
    // The argument goes on a second line below the count. An empty one is refused as a usage
    // error.
    EXPECT_EQ(dev.ReadState("fail/nandwrite"), "3\n/dev/mtd6\n");
    EXPECT_EQ(dev.Devsim("fail", {"nandwrite", "3", "--arg="}).status, 2);
    // The options are well formed here, but nvram_get takes no argument to match, so the status is
    // 125 and not 2.
    const auto nvram = dev.Devsim("fail", {"nvram_get", "always", "--arg", "x"});
    EXPECT_EQ(nvram.status, 125);
    EXPECT_EQ(nvram.err, "devsim: --arg does not apply to nvram_get\n");

    // The temporary stream is destroyed at the end of the statement, which closes the file, so its
    // bytes are on disk before serve reads it.
    std::ofstream(dir.file("Program.bin")) << "package";
    EXPECT_EQ(dev.Devsim("serve", {dir.file("Program.bin")}).status, 0);
    // Serving the same file into a subdirectory adds a second copy; the one at the top stays, as
    // the two reads below show.
    EXPECT_EQ(dev.Devsim("serve", {"--dir", "firmware/latest", dir.file("Program.bin")}).status, 0);
    EXPECT_EQ(dev.ReadState("server/Program.bin"), "package");
    EXPECT_EQ(dev.ReadState("server/firmware/latest/Program.bin"), "package");
    // A directory that leads out of the server's tree is refused, and so is a call that names no
    // file.
    EXPECT_EQ(dev.Devsim("serve", {"--dir", "../out", dir.file("Program.bin")}).status, 2);
    EXPECT_EQ(dev.Devsim("serve", {"--dir", "sub"}).status, 2);
}

TEST(Cli, RecordsPrintAsStored) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // Gives the journal two entries to print, one for each command.
    ASSERT_EQ(dev.Sh("mount -o remount,ro /var/runtime; reboot").status, 0);
    // The output must equal the stored file byte for byte, so these commands may not format or
    // filter the records.
    EXPECT_EQ(dev.Devsim("journal").out, dev.ReadState("journal"));
    EXPECT_EQ(dev.Devsim("events").out, dev.ReadState("events"));
    EXPECT_EQ(dev.Devsim("violations").out, "");
    EXPECT_EQ(dev.Journal().size(), 2u);
}

TEST(Cli, UsageAndHelp) {
    const std::string devsim = upd::test::DefaultDevsim();
    const auto bare = RunProgram({devsim});
    EXPECT_EQ(bare.status, 2);
    // find returning 0 means that the message starts with this text; the list of commands that
    // follows isn't pinned. Without a subcommand the help is an error, so it goes to standard
    // error with status 2.
    EXPECT_EQ(bare.err.find(
                  "Runs commands in simulated recorders.\nUsage: devsim [OPTIONS] SUBCOMMAND\n"),
              0u)
        << bare.err;
    const auto frob = RunProgram({devsim, "frob"});
    EXPECT_EQ(frob.status, 2);
    EXPECT_EQ(frob.err, "devsim: unknown command frob\n");

    struct Help {
        std::vector<std::string> words;
        std::string usage;  // the line after the description
        std::string option;
    };
    // Help has to work at each level and under both spellings. The "S" of the last row is no
    // device, so help for a subcommand must be given before the state directory is looked at.
    const Help kHelp[] = {
        {{"--help"},                  "Usage: devsim [OPTIONS] SUBCOMMAND",          "  serve  "         },
        {{"run", "--help"},           "Usage: devsim run [OPTIONS] STATE -- CMD...", "  --bind DIR ...  "},
        {{"exec", "--help"},          "Usage: devsim exec [OPTIONS] -- CMD...",      "  --profile NAME  "},
        {{"nvram", "S", "set", "-h"},
         "Usage: devsim nvram set [OPTIONS] NAME VALUE",                             "  VALUE TEXT "     },
    };
    for (const Help& h : kHelp) {
        SCOPED_TRACE(h.words[0]);
        std::vector<std::string> argv = {devsim};
        argv.insert(argv.end(), h.words.begin(), h.words.end());
        const auto run = RunProgram(argv);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const size_t eol = run.out.find('\n');
        ASSERT_NE(eol, std::string::npos);
        // The first line is the description, so the usage line starts right after the first line
        // end. The comparison includes the newline behind it, so extra words at the end of the
        // usage line would fail too.
        EXPECT_EQ(run.out.substr(eol + 1, h.usage.size() + 1), h.usage + "\n") << run.out;
        EXPECT_NE(run.out.find(h.option), std::string::npos) << run.out;
    }
}

}  // namespace

namespace {

TEST(Cli, ShellReadsItsCommands) {
    upd::test::TempDir dir;
    upd::test::SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The second argument is fed to the shell as its standard input. The single quotes of a
    // command line aren't involved, so $(hostname) is expanded by the shell inside the device.
    const auto run = upd::test::RunProgram({dev.devsim(), "shell", dev.state()},
                                           "echo from-$(hostname)\nexit 4\n");
    // The status of the shell's own exit must come through devsim unchanged; 4 differs from the 2
    // and 125 that devsim uses for its own errors.
    EXPECT_EQ(run.status, 4) << run.err;
    // The name nvr is the device's, which shows that the commands ran inside it. A search instead
    // of an exact comparison allows for other output around the line.
    EXPECT_NE(run.out.find("from-nvr\n"), std::string::npos) << run.out;
}

}  // namespace

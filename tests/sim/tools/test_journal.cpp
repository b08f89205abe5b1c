// Every tool call leaves one journal line with its exact words and result,
// and fails on demand.

#include <gtest/gtest.h>

#include <fstream>

#include "sim_device.h"

namespace {

using upd::test::SimDevice;
using upd::test::TempDir;

TEST(Journal, KeepsTrickyWordsExactly) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The words cover what JSON must escape (quote, newline, backslash, tab), an empty word, a
    // byte that is not valid UTF-8 and a valid two-byte character.
    const std::vector<std::string> argv = {"/usr/bin/mount", "two words", "q\"uote", "new\nline",
                                           "back\\slash",    "tab\there", "",        "\xff byte",
                                           "\xc3\xa4"};
    const auto run = dev.Run(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto journal = dev.Journal();
    ASSERT_EQ(journal.size(), 1u) << dev.ReadState("journal");
    // The byte 0xff must come back too. The text in "argv" cannot give it, since it holds the
    // replacement character there (ef bf bd); "argv_hex" keeps it as ff.
    EXPECT_EQ(journal[0].argv, argv);
    EXPECT_EQ(journal[0].Int("seq"), 1);
    EXPECT_EQ(journal[0].Str("tool"), "mount");
    EXPECT_EQ(journal[0].Int("rc"), 0);
    EXPECT_EQ(
        dev.ReadState("journal"),
        "{\"seq\":1,\"tool\":\"mount\",\"argv\":[\"/usr/bin/mount\",\"two words\",\"q\\\"uote\","
        "\"new\\nline\",\"back\\\\slash\",\"tab\\there\",\"\",\"\xef\xbf\xbd "
        "byte\",\"\xc3\xa4\"],\"argv_hex\":[\"2f7573722f62696e2f6d6f756e74\","
        "\"74776f20776f726473\","
        "\"7122756f7465\",\"6e65770a6c696e65\",\"6261636b5c736c617368\",\"7461620968657265\",\"\","
        "\"ff2062797465\",\"c3a4\"],\"rc\":0}\n");
}

TEST(Journal, SequenceCountsAcrossBootsAndConcurrentTools) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The eight calls run at the same time and may finish in any order, so the checks below look
    // at the numbers and not at which call got which. A plain wait returns 0 whatever the calls
    // returned.
    ASSERT_EQ(dev.Sh("for i in 1 2 3 4 5 6 7 8; do mt status $i & done; wait").status, 0);
    ASSERT_EQ(dev.Sh("pg_ctl stop").status, 0);
    const auto journal = dev.Journal();
    ASSERT_EQ(journal.size(), 9u);
    // Line i must carry number i + 1. If two tools could read the same last line before either
    // appended, a number would appear twice.
    for (size_t i = 0; i < journal.size(); ++i)
        EXPECT_EQ(journal[i].Int("seq"), static_cast<int64_t>(i + 1));
    EXPECT_EQ(journal.back().Str("tool"), "pg_ctl");
}

// A record is numbered from the journal's end: one more than the last
// line's number, or, where that line is no record, than the count of lines,
// whatever else appended lines to the journal.
TEST(Journal, NumbersFollowWhatTheJournalHolds) {
    const auto record = [](int seq, const std::string& tool = "mt") {
        return "{\"seq\":" + std::to_string(seq) + ",\"tool\":\"" + tool +
               "\",\"argv\":[\"mt\"],\"rc\":0}\n";
    };
    const std::string first = record(1);
    const std::string second = record(2);
    // The long tool name makes this line over 20000 bytes, so its start, where the number stands,
    // is far from the journal's end.
    const std::string long_second = record(2, std::string(20000, 'w'));  // several reads
    const std::string third = record(3);
    const std::string foreign = "appended by hand\n";
    struct Case {
        const char* what;
        std::string journal;
        int64_t seq;  // of the next record
    };
    // Only lines ended by a newline count. "a foreign last" has three, so the next number is 4. "a
    // cut last line" has one whole line, giving 2. "one cut line" has none, giving 1; its 7 is not
    // used.
    const Case kCases[] = {
        {"empty",            "",                        1},
        {"records",          first + second,            3},
        {"a long last line", first + long_second,       3},
        {"a foreign line",   first + foreign + third,   4},
        {"a foreign last",   first + second + foreign,  4},
        {"a cut last line",  first + "{\"seq\":2,\"to", 2},
        {"one cut line",     "{\"seq\":7",              1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SimDevice dev(dir);
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        // This replaces the whole journal before the tool runs, and the temporary stream is closed
        // by then.
        std::ofstream(dev.state() + "/journal", std::ios::binary) << c.journal;
        ASSERT_EQ(dev.Run({"/usr/bin/pg_ctl", "stop"}).status, 0);
        const std::string text = dev.ReadState("journal");
        // What was there must stay byte for byte. This has to stop the case on a mismatch, because
        // substr below throws when the text is shorter than the prefix.
        ASSERT_EQ(text.substr(0, c.journal.size()), c.journal);
        // The new record follows the old text directly: after a cut line it continues on that same
        // line, with no newline put in between.
        EXPECT_EQ(text.substr(c.journal.size()),
                  "{\"seq\":" + std::to_string(c.seq) +
                      ",\"tool\":\"pg_ctl\",\"argv\":[\"/usr/bin/pg_ctl\",\"stop\"],\"rc\":0}\n");
    }
}

// A failing call has no effect: flash_tool then stores nothing.
TEST(Journal, InjectedFailures) {
    struct Case {
        const char* how;
        std::vector<int> rcs;  // of four calls in a row
    };
    // A number makes that many of the next calls fail, "always" makes all four fail, and "0" and
    // "clear" leave them working.
    const Case kCases[] = {
        {"2",      {1, 1, 0, 0}},
        {"always", {1, 1, 1, 1}},
        {"0",      {0, 0, 0, 0}},
        {"clear",  {0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.how);
        TempDir dir;
        SimDevice dev(dir);
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        ASSERT_EQ(dev.Devsim("fail", {"flash_tool", c.how}).status, 0);
        // The kept file is removed before each call, so one left by an earlier call cannot pass
        // for a new one. $? is expanded before the command substitution, so it is still the status
        // of flash_tool.
        const auto run = dev.Sh(
            "echo logo > /tmp/logo.gz; for i in 1 2 3 4; do rm -f "
            "/.devsim/kept/flash_tool/logo.gz; "
            "flash_tool w /tmp/logo.gz; echo $? $(test -e /.devsim/kept/flash_tool/logo.gz && echo "
            "kept); done");
        ASSERT_EQ(run.status, 0) << run.err;
        std::string expected;
        // For "2" this gives "1", "1", "0 kept", "0 kept", each on its own line. A failed call has
        // no trailing space, as the empty unquoted substitution yields no word.
        for (const int rc : c.rcs) expected += std::to_string(rc) + (rc == 0 ? " kept\n" : "\n");
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        const auto journal = dev.Journal();
        ASSERT_EQ(journal.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(journal[i].Int("rc"), c.rcs[i]) << journal[i].line;
            EXPECT_EQ(journal[i].Has("injected"), c.rcs[i] == 1) << journal[i].line;
        }
    }
}

// With --arg only the calls naming that word fail, and only they use up a
// count: a tool's other calls (another partition, another file) go through.
TEST(Journal, InjectedFailuresOfCallsWithAWord) {
    struct Case {
        std::vector<std::string> fail;
        std::string rcs;  // of the calls for a b b a b b
    };
    // With the count 2, the second and third calls use it up, the call for a between them and the
    // end takes nothing, and the last two calls for b succeed. In the last case the word given is
    // "/tmp/b.gz", which is not equal to "b.gz", so the failure stays unused.
    const Case kCases[] = {
        {{"always", "--arg", "/tmp/b.gz"}, "0 1 1 0 1 1 "},
        {{"2", "--arg", "/tmp/b.gz"},      "0 1 1 0 0 0 "},
        {{"1", "--arg", "b.gz"},           "0 0 0 0 0 0 "}, // a word, not a part of one
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fail[0]);
        TempDir dir;
        SimDevice dev(dir);
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        std::vector<std::string> args = {"flash_tool"};
        args.insert(args.end(), c.fail.begin(), c.fail.end());
        ASSERT_EQ(dev.Devsim("fail", args).status, 0);
        // printf puts a space after every status, which is why the expected strings end in one.
        const auto run = dev.Sh(
            "echo a > /tmp/a.gz; echo b > /tmp/b.gz; for f in a b b a b b; do "
            "flash_tool w /tmp/$f.gz; printf '%s ' $?; done");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.rcs);
        for (const auto& call : dev.Journal())
            EXPECT_EQ(call.Has("injected"), call.Int("rc") == 1) << call.line;
    }
}

}  // namespace

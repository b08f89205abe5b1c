/*
 * Checks how the words of an update command line become a request, by running UPDATE_ParseArgs on
 * made-up lines and comparing what it fills in. Parse puts a made-up board in place, builds argv
 * and returns the result code, the request and the list of unrecognised words. The table behind
 * Cases feeds one parameterised test; separate tests cover file words, overlong values, the
 * relaunch word list and password hiding. The board is reached through the global
 * g_pstFlashLayout, so a ScopedSupport is alive around each parser call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "flash/flash_layout.h"
#include "front/update_args.h"
#include "package/request_encode.h"
#include "test_argv.h"

namespace {

constexpr const char* kIp = "192.168.1.10";
// Of the flags in the file word table further down, bit 0x0800 is the one missing here, which is
// why tvconfig adds nothing on this board.
constexpr uint32_t kLayout7 = 0x27ff;  // the board in use: no tvconfig
// Sets all 16 bits that UpdateType can hold, so no file word is masked away.
constexpr uint32_t kEvery = 0xffff;

// Puts a board with the given supported images in place for one case.
class ScopedSupport {
  public:
    // The old pointer is saved before the body redirects the global. From then on the global
    // points into this object, so a layout pointer taken from it must not be kept beyond the
    // object's scope.
    explicit ScopedSupport(uint32_t ulSupport) : saved_(g_pstFlashLayout) {
        layout_.ulSupportType = ulSupport;
        g_pstFlashLayout = &layout_;
    }
    // A copy would restore the global a second time, and the global would still point into the
    // first object, so copying is ruled out.
    ScopedSupport(const ScopedSupport&) = delete;
    ScopedSupport& operator=(const ScopedSupport&) = delete;
    ~ScopedSupport() { g_pstFlashLayout = saved_; }

  private:
    // Zeroed apart from the support mask the constructor sets, so a parser that came to need
    // another layout field would find zero or null here.
    UPDATE_FLASH_LAYOUT_S layout_{};
    const UPDATE_FLASH_LAYOUT_S* saved_;
};

struct Parsed {
    int iResult;
    UPDATE_PARA_S stPara;
    std::string szPara;
};

// Runs the parser once on the given words, without the program name, which is added here as
// argv[0]. The board is in place just for this call; the request and the word list are copied into
// the result, so the caller may compare them after the old layout is back.
Parsed Parse(std::vector<std::string> words, uint32_t ulSupport = kLayout7) {
    ScopedSupport support(ulSupport);
    words.insert(words.begin(), "update");
    upd::test::Argv args(std::move(words));
    Parsed out{};
    // Must start as an empty string, because the parser appends to what the buffer already holds.
    char szPara[UPDATE_PARA_LEN] = {};
    out.iResult = UPDATE_ParseArgs(args.argc(), args.argv(), &out.stPara, szPara, sizeof szPara);
    out.szPara = szPara;
    return out;
}

// What a case expects; the defaults are those of a line that sets nothing.
struct Expect {
    // The cases set these fields with designated initialisers, which C++ accepts in declaration
    // order alone, so a new field has to go where the existing initialisers still follow that
    // order. A case names just the fields that differ from the defaults.
    int iResult = 0;
    // This flag is set unless something on the line clears it: "program" alone gives 0x42, which
    // is 0x02 for the file and 0x40 for the handover.
    uint16_t UpdateType = UPDATE_TYPE_HANDOVER;
    uint16_t InfoType = 30;
    uint16_t TransType = 0;
    uint16_t ForceFlag = 0;
    uint16_t RebootFlag = 1;
    uint16_t DebugFlag = 0;
    uint16_t PathFlag = 0;
    uint16_t CheckFlag = 0;
    uint16_t FixFlag = 0;
    uint16_t FixMapType = 0;
    std::string remote = "";
    std::string user = "admin";
    std::string password = UPDATE_DEFAULT_FTP_PASSWORD;
    std::string path = "";
    std::string url = "";
    std::string para = "";
};

// One command line, the board it runs on and the full outcome. Since unnamed fields of expect keep
// their defaults and are compared too, a case also proves that its words change nothing else.
struct ParseCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* pszName;
    std::vector<std::string> words;
    uint32_t ulSupport;
    Expect expect;
};

// Builds values of an exact length, for the cases that sit on a field's limit or one past it.
std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// clang-format off
const std::vector<ParseCase>& Cases() {
    // The values can be worked out by hand. "all" is 0xA3 and the handover flag 0x40, together
    // 0xE3; "-loop" takes 0x40 away and leaves 0xA3. On the 0x1f board 0xA3 shrinks to 0x03, so
    // the result is 0x43. "-v" clears the type gathered so far, handover included, so "-v all"
    // ends at 0xA3 but "all -v" at 0. The "Most" and "TooMany" pairs pin the word limits: 9 after
    // the program name for -tftp and -mycloud, 13 for -ftp.
    static const std::vector<ParseCase> cases = {
        {"NoWordsOnlyHandover", {}, kLayout7, {}},
        {"TftpAll", {"-tftp", kIp, "all"}, kLayout7,
         {.UpdateType = 0xE3, .remote = kIp}},
        {"TftpAllLoop", {"-tftp", kIp, "all", "-loop"}, kLayout7,
         {.UpdateType = 0xA3, .remote = kIp}},
        {"VersionAlone", {"-v"}, kLayout7, {.UpdateType = 0, .InfoType = 20}},
        {"VerLong", {"-version"}, kLayout7, {.UpdateType = 0, .InfoType = 20}},
        {"VerShort", {"-ver"}, kLayout7, {.UpdateType = 0, .InfoType = 20}},
        {"VersionThenAllKeepsAll", {"-v", "all"}, kLayout7, {.UpdateType = 0xA3, .InfoType = 20}},
        {"AllThenVersionClears", {"all", "-v"}, kLayout7, {.UpdateType = 0, .InfoType = 20}},
        {"InnerShort", {"-i"}, kLayout7, {.UpdateType = 0, .InfoType = 0}},
        {"InnerLong", {"-innerversion"}, kLayout7, {.UpdateType = 0, .InfoType = 0}},
        {"HelpShort", {"-h"}, kLayout7, {.UpdateType = 0}},
        {"HelpLong", {"-help"}, kLayout7, {.UpdateType = 0}},
        {"FileWordFirst", {"program"}, kLayout7, {.UpdateType = 0x42}},
        {"UnsupportedFileWordAddsNothing", {"-tftp", kIp, "tvconfig"}, kLayout7,
         {.UpdateType = 0x40, .remote = kIp}},
        {"AllMaskedBySmallBoard", {"-tftp", kIp, "all"}, 0x1f,
         {.UpdateType = 0x43, .remote = kIp}},
        {"WordsAreCaseSensitive", {"-tftp", kIp, "All", "-V"}, kLayout7,
         {.iResult = -1, .UpdateType = 0x40, .remote = kIp, .para = "All -V "}},

        // Count checks: a failed one parses nothing, so not even the handover flag.
        {"TftpTooFew", {"-tftp", kIp}, kLayout7, {.iResult = -1, .UpdateType = 0}},
        {"TftpMost", {"-tftp", kIp, "all", "-f", "-w", "-c", "-d", "-loop", "0"}, kLayout7,
         {.UpdateType = 0xA3, .ForceFlag = 1, .RebootFlag = 0, .DebugFlag = 1, .CheckFlag = 1,
          .remote = kIp}},
        {"TftpTooMany", {"-tftp", kIp, "all", "-f", "-w", "-c", "-d", "-loop", "0", "1"}, kLayout7,
         {.iResult = -1, .UpdateType = 0}},
        {"FtpTooFew", {"-ftp", kIp}, kLayout7, {.iResult = -1, .UpdateType = 0}},
        {"FtpMost",
         {"-ftp", kIp, "all", "-u", "bob", "-p", "secret", "-P", "/fw", "-f", "-r", "-loop", "1"},
         kLayout7,
         {.UpdateType = 0xA3, .TransType = 1, .ForceFlag = 1, .PathFlag = 1, .FixMapType = 1,
          .remote = kIp, .user = "bob", .password = "secret", .path = "/fw"}},
        {"FtpTooMany",
         {"-ftp", kIp, "all", "-u", "bob", "-p", "secret", "-P", "/fw", "-f", "-r", "-loop", "1",
          "0"},
         kLayout7,
         {.iResult = -1, .UpdateType = 0}},
        {"WebTooFew", {"-web"}, kLayout7, {.iResult = -1, .UpdateType = 0}},
        {"WebIsUnrecognised", {"-web", "x"}, kLayout7, {.iResult = -1, .para = "-web x "}},
        {"LocalTooFew", {"-local"}, kLayout7, {.iResult = -1, .UpdateType = 0}},
        {"LocalAll", {"-local", "/mnt/usb", "all", "-w"}, kLayout7,
         {.UpdateType = 0xE3, .TransType = 3, .RebootFlag = 0, .PathFlag = 1, .path = "/mnt/usb"}},
        {"LocalSetsRebootAgain", {"-w", "-local", "/mnt/usb"}, kLayout7,
         {.TransType = 3, .RebootFlag = 1, .PathFlag = 1, .path = "/mnt/usb"}},
        {"MycloudTooFew", {"-mycloud", "http://h/p"}, kLayout7, {.iResult = -1, .UpdateType = 0}},
        {"MycloudAll", {"-mycloud", "http://h/Program.bin", "all"}, kLayout7,
         {.UpdateType = 0xE3, .TransType = 5, .url = "http://h/Program.bin"}},
        {"MycloudMost", {"-mycloud", "http://h/p", "all", "-f", "-w", "-c", "-d", "-loop", "0"},
         kLayout7,
         {.UpdateType = 0xA3, .TransType = 5, .ForceFlag = 1, .RebootFlag = 0, .DebugFlag = 1,
          .CheckFlag = 1, .url = "http://h/p"}},
        {"MycloudTooMany",
         {"-mycloud", "http://h/p", "all", "-f", "-w", "-c", "-d", "-loop", "0", "1"}, kLayout7,
         {.iResult = -1, .UpdateType = 0}},
        {"FixOne", {"-fix", "1"}, kLayout7, {.FixFlag = 1, .FixMapType = 1}},
        {"FixZero", {"-fix", "0"}, kLayout7, {.FixFlag = 1}},
        {"FixAlone", {"-fix"}, kLayout7, {.iResult = -1, .UpdateType = 0}},
        {"FixTooMany", {"-fix", "1", "0"}, kLayout7, {.iResult = -1, .UpdateType = 0}},

        // Values: the next word is taken whatever it looks like.
        {"UserTakesDashP", {"-tftp", kIp, "all", "-u", "-p"}, kLayout7,
         {.UpdateType = 0xE3, .remote = kIp, .user = "-p"}},
        {"ValueTakenWhateverItLooksLike", {"-tftp", "-w", "all"}, kLayout7,
         {.UpdateType = 0xE3, .remote = "-w"}},
        {"LongFlagWords",
         {"-ftp", kIp, "uImage", "-username", "u", "-password", "pw", "-path", "/d", "-debug",
          "-check", "-force", "-wait"},
         kLayout7,
         {.UpdateType = 0x41, .TransType = 1, .ForceFlag = 1, .RebootFlag = 0, .DebugFlag = 1,
          .PathFlag = 1, .CheckFlag = 1, .remote = kIp, .user = "u", .password = "pw",
          .path = "/d"}},
        {"RebootAfterWait", {"-w", "-reboot"}, kLayout7, {.RebootFlag = 1}},
        {"MapWordsLaterWins", {"0", "1"}, kLayout7, {.FixMapType = 1}},
        {"TwoUnknownWordsAmongKnown", {"-tftp", kIp, "a", "all", "b", "-w"}, kLayout7,
         {.iResult = -1, .UpdateType = 0xE3, .RebootFlag = 0, .remote = kIp, .para = "a b "}},

        // A value-taking word standing last takes nothing and counts as
        // unrecognised, but is not handed on.
        {"UserLast", {"-tftp", kIp, "all", "-u"}, kLayout7,
         {.iResult = -1, .UpdateType = 0xE3, .remote = kIp}},
        {"PasswordLast", {"-v", "-p"}, kLayout7,
         {.iResult = -1, .UpdateType = 0, .InfoType = 20}},
        {"PathLast", {"-local", "/d", "-P"}, kLayout7,
         {.iResult = -1, .TransType = 3, .PathFlag = 1, .path = "/d"}},
        {"TftpLast", {"-local", "/d", "-tftp"}, kLayout7,
         {.iResult = -1, .TransType = 3, .PathFlag = 1, .path = "/d"}},
        {"MycloudLast", {"all", "x", "-mycloud"}, kLayout7,
         {.iResult = -1, .UpdateType = 0xE3, .para = "x "}},

        // Values that fill their fields exactly.
        // A directory leaves room for "/Program.bin" in the 512-byte names.
        {"LongestValues",
         {"-ftp", Repeat('r', 31), "all", "-u", Repeat('u', 31), "-p", Repeat('p', 31),
          "-P", Repeat('d', 499)},
         kLayout7,
         {.UpdateType = 0xE3, .TransType = 1, .PathFlag = 1, .remote = Repeat('r', 31),
          .user = Repeat('u', 31), .password = Repeat('p', 31), .path = Repeat('d', 499)}},
        {"LongestUrl", {"-mycloud", Repeat('h', 255), "all"}, kLayout7,
         {.UpdateType = 0xE3, .TransType = 5, .url = Repeat('h', 255)}},
    };
    // The reference stays valid because the table is a static built on the first call, so it is
    // ready whenever test registration asks for it.
    return cases;
}
// clang-format on

// Test listings name the case, not its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.pszName;
}

class ParseArgsTest : public testing::TestWithParam<ParseCase> {};

// Compares the whole request for each table row. The checks are EXPECT and not ASSERT, so one run
// shows all the fields a wrong parse has disturbed.
TEST_P(ParseArgsTest, FillsTheRequest) {
    const ParseCase& c = GetParam();
    const Parsed got = Parse(c.words, c.ulSupport);
    const Expect& e = c.expect;
    EXPECT_EQ(got.iResult, e.iResult);
    EXPECT_EQ(got.stPara.UpdateType, e.UpdateType);
    EXPECT_EQ(got.stPara.InfoType, e.InfoType);
    EXPECT_EQ(got.stPara.TransType, e.TransType);
    EXPECT_EQ(got.stPara.ForceFlag, e.ForceFlag);
    EXPECT_EQ(got.stPara.RebootFlag, e.RebootFlag);
    EXPECT_EQ(got.stPara.DebugFlag, e.DebugFlag);
    EXPECT_EQ(got.stPara.PathFlag, e.PathFlag);
    EXPECT_EQ(got.stPara.CheckFlag, e.CheckFlag);
    EXPECT_EQ(got.stPara.FixFlag, e.FixFlag);
    EXPECT_EQ(got.stPara.FixMapType, e.FixMapType);
    // Comparing with a std::string goes by content up to the terminator. For the longest values,
    // such as a remote of 31 characters, this also shows that the text was neither cut nor left
    // unterminated.
    EXPECT_EQ(got.stPara.remote, e.remote);
    EXPECT_EQ(got.stPara.user, e.user);
    EXPECT_EQ(got.stPara.password, e.password);
    EXPECT_EQ(got.stPara.path, e.path);
    EXPECT_EQ(got.stPara.url, e.url);
    // The words in this list carry a trailing blank each, so "a b " is expected where "a b" would
    // fail.
    EXPECT_EQ(got.szPara, e.para);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseArgsTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ParseCase>& param) {
                             // Without this the rows would be listed by index, and inserting a
                             // case would rename those after it.
                             return std::string(param.param.pszName);
                         });

// Runs each file word on three boards: one with all bits, one with none, and one with all but the
// word's own bits. The third shows that the parser tests the right bits and not merely whether the
// board supports something.
TEST(ParseArgsFileWords, EachWordAddsItsFlagOnlyWhereSupported) {
    struct Word {
        const char* pszWord;
        uint16_t usFlag;
    };
    // Different spellings share a flag. "all" is the sum of 0x01, 0x02 and 0x20, which have words
    // of their own here, and 0x80, which has none.
    constexpr Word kWords[] = {
        {"program",      0x0002},
        {"program.img",  0x0002},
        {"u-boot",       0x0004},
        {"u-boot.bin",   0x0004},
        {"uboot",        0x0004},
        {"uImage",       0x0001},
        {"config",       0x0008},
        {"config.img",   0x0008},
        {"activex",      0x0020},
        {"activex.img",  0x0020},
        {"tvconfig",     0x0800},
        {"tvconfig.img", 0x0800},
        {"slaveuboot",   0x0100},
        {"slavekernel",  0x0200},
        {"slaveprogram", 0x0400},
        {"all",          0x00A3},
    };
    for (const Word& w : kWords) {
        SCOPED_TRACE(w.pszWord);
        const Parsed every = Parse({"-tftp", kIp, w.pszWord}, kEvery);
        EXPECT_EQ(every.iResult, 0);
        // For example, "tvconfig" must give 0x0800 with the handover flag added, since this board
        // has the bit that kLayout7 lacks.
        EXPECT_EQ(every.stPara.UpdateType, w.usFlag | UPDATE_TYPE_HANDOVER);
        const Parsed none = Parse({"-tftp", kIp, w.pszWord}, 0);
        EXPECT_EQ(none.stPara.UpdateType, UPDATE_TYPE_HANDOVER);
        // For "all" the mask is the complement of 0xA3, so each of its four bits has to be dropped
        // separately. The type is widened to 32 bits first, so the upper bits of the mask are set
        // as well.
        const Parsed others = Parse({"-tftp", kIp, w.pszWord}, ~uint32_t{w.usFlag});
        EXPECT_EQ(others.stPara.UpdateType, UPDATE_TYPE_HANDOVER);
    }
}

// A value longer than its field is refused, naming the word that takes it
// (never the value: it may be a password), before any later word counts.
TEST(ParseArgsLongValues, AreRefusedNotCut) {
    // Pairs a line holding one overlong value with the exact console text. The text repeats the
    // option as it was typed, so -p and -password need a case each.
    struct Case {
        std::vector<std::string> words;
        const char* pszMessage;
    };
    // The directory limit of 499 comes from a 512-byte name: 512 less the terminator and the 12
    // characters of "/Program.bin". A leading dash costs two more for "./", which gives 497. The
    // other limits are one below the shortest length refused here, 32 and 256.
    const Case kCases[] = {
        {{"-tftp", Repeat('r', 32), "all"},
         "value of -tftp too long (32 characters, at most 31)\n"     },
        {{"-ftp", kIp, "all", "-u", Repeat('u', 32)},
         "value of -u too long (32 characters, at most 31)\n"        },
        {{"-ftp", kIp, "all", "-username", Repeat('u', 40)},
         "value of -username too long (40 characters, at most 31)\n" },
        {{"-ftp", kIp, "all", "-p", Repeat('p', 32)},
         "value of -p too long (32 characters, at most 31)\n"        },
        {{"-ftp", kIp, "all", "-password", Repeat('p', 32)},
         "value of -password too long (32 characters, at most 31)\n" },
        {{"-local", Repeat('d', 512), "all"},
         "value of -local too long (512 characters, at most 499)\n"  },
 // Within its field, but the package's name would not fit behind it.
        {{"-local", Repeat('d', 500), "all"},
         "value of -local too long (500 characters, at most 499)\n"  },
        {{"-tftp", kIp, "all", "-P", Repeat('d', 600)},
         "value of -P too long (600 characters, at most 499)\n"      },
 // A directory that begins with a dash is fetched and copied as "./DIR".
        {{"-local", "-" + Repeat('d', 498), "all"},
         "value of -local too long (499 characters, at most 497)\n"  },
        {{"-mycloud", Repeat('h', 256), "all"},
         "value of -mycloud too long (256 characters, at most 255)\n"},
 // Refused even where an unknown word would hand the line on.
        {{"-tftp", kIp, "all", "-wiat", "-p", Repeat('p', 32)},
         "value of -p too long (32 characters, at most 31)\n"        },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszMessage);
        // The capture has to be closed by GetCapturedStdout before the next round opens one, as
        // GoogleTest allows one capture of a stream at a time.
        testing::internal::CaptureStdout();
        const Parsed got = Parse(c.words);
        const std::string console = testing::internal::GetCapturedStdout();
        // -2 differs from the -1 for unrecognised words, and it wins over it: the line with
        // "-wiat" would otherwise end with -1.
        EXPECT_EQ(got.iResult, -2);
        EXPECT_EQ(console, c.pszMessage);
        // The passwords here are runs of the letter p, while the messages hold no three in a row,
        // so finding "ppp" would mean that the value leaked.
        EXPECT_EQ(console.find("ppp"), std::string::npos) << "the value is not shown";
    }
}

// The relaunch word list keeps whole words only, each with its blank.
TEST(ParseArgsRelaunchWords, OverflowEndsTheListAtAWholeWord) {
    std::vector<std::string> words;
    for (int i = 0; i < 60; ++i) words.push_back("word" + std::to_string(1000 + i));  // 8 + blank
    words.push_back("-w");
    // After 56 words the list holds 504 characters, so "z " would still fit into the 511 usable
    // ones. It must stay out all the same, because the list has ended.
    words.push_back("z");
    const Parsed got = Parse(words);
    EXPECT_EQ(got.iResult, -1);
    EXPECT_EQ(got.stPara.RebootFlag, 0) << "recognised words after the overflow still take effect";
    // 56 words of 9 make 504 characters, and a 57th would make 513. This is an ASSERT because the
    // substr calls below would throw on a list shorter than 9 characters.
    ASSERT_EQ(got.szPara.size(), 56u * 9u) << got.szPara;
    EXPECT_EQ(got.szPara.substr(0, 9), "word1000 ");
    EXPECT_EQ(got.szPara.substr(got.szPara.size() - 9), "word1055 ");
}

TEST(ParseArgsRelaunchWords, WordThatFillsTheBufferExactlyIsKept) {
    // 510 characters and the blank fill the usable bytes; one more does not fit.
    const Parsed fits = Parse({Repeat('x', 510)});
    EXPECT_EQ(fits.iResult, -1);
    EXPECT_EQ(fits.szPara, Repeat('x', 510) + " ");
    // "a " takes 2 characters and the long word 510 with its blank, 512 in all and one too many.
    // The short "y" behind it would fit, but must not be added after a gap.
    const Parsed over = Parse({"a", Repeat('x', 509), "y"});
    EXPECT_EQ(over.iResult, -1);
    EXPECT_EQ(over.szPara, "a ") << "the list ends before the first word that does not fit";
    // Quoting counts: the quoted form of a word must fit as a whole.
    const Parsed quoted = Parse({"a", Repeat(' ', 507)});
    // The 507 blanks become 509 characters in quotes and 510 with the trailing blank, which no
    // longer fits behind "a ". Unquoted they would have fitted, so a length check on the raw word
    // would fail here.
    EXPECT_EQ(quoted.szPara, "a ");
}

// Calls the parser directly, since Parse starts with an empty buffer each time. A caller that
// reuses its buffer therefore has to empty it between runs.
TEST(ParseArgsRelaunchWords, AppendsToWhatTheBufferHolds) {
    ScopedSupport support(kLayout7);
    upd::test::Argv args({"update", "a"});
    UPDATE_PARA_S stPara{};
    char szPara[UPDATE_PARA_LEN] = "z ";
    EXPECT_EQ(UPDATE_ParseArgs(args.argc(), args.argv(), &stPara, szPara, sizeof szPara), -1);
    EXPECT_STREQ(szPara, "z a ");
}

// Each unrecognised word comes back from a shell as the same single word.
TEST(ParseArgsRelaunchWords, WordsKeepTheirShellForm) {
    const Parsed got =
        Parse({"-tftp", kIp, "all", ";touch /x", "$(id)", "a b", "-web", "it's", ""});
    // The line has nine words after the program name, the most a -tftp line may have. A tenth
    // would fail the count check and leave the list empty, so further samples need a line of their
    // own.
    EXPECT_EQ(got.iResult, -1);
    // A quote inside a word is written by closing the quoted part, adding an escaped quote and
    // opening a new part. The empty word becomes a pair of quotes, as it would vanish otherwise,
    // and "-web" needs no quoting.
    EXPECT_EQ(got.szPara, "';touch /x' '$(id)' 'a b' -web 'it'\\''s' '' ");
}

// The early relaunch hands the request on as "-local DIR WORDS -loop": a
// value-taking word that stood last must not come back with "-loop" as
// its value (a user "-loop", and no "-loop" seen, so a second hand-over).
TEST(ParseArgsRelaunchWords, ValueWordStandingLastIsNotHandedOn) {
    for (const char* pszWord : {"-u", "-p", "-P", "-tftp", "-ftp", "-mycloud", "-local"}) {
        SCOPED_TRACE(pszWord);
        // The last word has nothing to take, so the parse fails with -1, yet the file word and -w
        // before it are kept in the request.
        const Parsed first = Parse({"-tftp", kIp, "all", "-w", pszWord});
        EXPECT_EQ(first.iResult, -1);
        char szWords[UPDATE_PARA_LEN] = {};
        // Turns the parsed request back into words. The server address is not among them, because
        // the relaunch reads from a local directory.
        ASSERT_EQ(UPDATE_EncodePara(&first.stPara, first.szPara.c_str(), szWords, sizeof szWords),
                  0);
        EXPECT_STREQ(szWords, "all -w ");
        // -local has to stand before the encoded words: it sets the reboot flag again, so behind
        // -w it would undo the 0 expected below.
        std::vector<std::string> relaunch = {"-local", "/d"};
        // Splitting at blanks is enough here because "all" and "-w" need no quoting; a quoted word
        // with a blank inside would come apart.
        std::istringstream words(szWords);
        for (std::string w; words >> w;) relaunch.push_back(w);
        relaunch.emplace_back("-loop");
        const Parsed again = Parse(relaunch);
        EXPECT_EQ(again.iResult, 0);
        EXPECT_EQ(again.stPara.UpdateType, UPDATE_TYPE_ALL);
        EXPECT_EQ(again.stPara.RebootFlag, 0);
        EXPECT_EQ(again.stPara.TransType, UPDATE_TRANS_LOCAL);
        EXPECT_STREQ(again.stPara.path, "/d");
        EXPECT_STREQ(again.stPara.user, "admin");
        EXPECT_STREQ(again.stPara.password, UPDATE_DEFAULT_FTP_PASSWORD);
        EXPECT_STREQ(again.stPara.url, "");
    }
}

// Exactly the words the parser took as the password turn to stars, as long
// as they were; the rest of the command line stays as it was given.
TEST(HidePasswordWords, OnlyThePasswordTurnsToStars) {
    // In the second line the first "-p" is the value of "-u", so the next "-p" is the one that
    // takes "pw". In the last line "-p" has no value, so nothing is hidden. The eight stars in the
    // first line match the eight characters of the password, its blank included.
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> hidden;
    } kCases[] = {
        {{"update", "-ftp", kIp, "-p", "s3 cr;et", "all"},
         {"update", "-ftp", kIp, "-p", "********", "all"}                                          },
        {{"update", "-u", "-p", "-p", "pw", "-password", "x"},
         {"update", "-u", "-p", "-p", "**", "-password", "*"}                                      },
        {{"update", "-ftp", kIp, "all", "-p"},                 {"update", "-ftp", kIp, "all", "-p"}},
    };
    for (const auto& c : kCases) {
        upd::test::Argv args(c.words);
        UPDATE_HidePasswordWords(args.argc(), args.argv());
        // The words are read back from the same argv, because the call changes it in place and
        // returns nothing that is checked here.
        EXPECT_EQ(std::vector<std::string>(args.argv(), args.argv() + args.argc()), c.hidden);
    }
}

}  // namespace

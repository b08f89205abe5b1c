#include "front/update_args.h"

#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "flash/flash_layout.h"
#include "package/image_types.h"
#include "package/package_format.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

enum class Rule {
    kVersion,
    kInner,
    kDebug,
    kHelp,
    kTftp,
    kFtp,
    kLocal,
    kMyCloud,
    kCheck,
    kReboot,
    kWait,
    kForce,
    kPath,
    kAddType,
    kLoop,
    kUser,
    kPassword,
    kFix,
    kMap0,
    kMap1,
};

struct WordRule {
    std::string_view szWord;
    Rule eRule;
    uint16_t usFlag;  // image type added by kAddType
};

// Searched in this order; the first equal word decides.  The FILE words
// come from the image-type table.
constexpr WordRule kWordRules[] = {
    {"-version",      Rule::kVersion,  0},
    {"-ver",          Rule::kVersion,  0},
    {"-v",            Rule::kVersion,  0},
    {"-i",            Rule::kInner,    0},
    {"-innerversion", Rule::kInner,    0},
    {"-d",            Rule::kDebug,    0},
    {"-debug",        Rule::kDebug,    0},
    {"-help",         Rule::kHelp,     0},
    {"-h",            Rule::kHelp,     0},
    {"-tftp",         Rule::kTftp,     0},
    {"-ftp",          Rule::kFtp,      0},
    {"-local",        Rule::kLocal,    0},
    {"-mycloud",      Rule::kMyCloud,  0},
    {"-check",        Rule::kCheck,    0},
    {"-c",            Rule::kCheck,    0},
    {"-reboot",       Rule::kReboot,   0},
    {"-r",            Rule::kReboot,   0},
    {"-wait",         Rule::kWait,     0},
    {"-w",            Rule::kWait,     0},
    {"-force",        Rule::kForce,    0},
    {"-f",            Rule::kForce,    0},
    {"-path",         Rule::kPath,     0},
    {"-P",            Rule::kPath,     0},
    {"-loop",         Rule::kLoop,     0},
    {"-u",            Rule::kUser,     0},
    {"-username",     Rule::kUser,     0},
    {"-p",            Rule::kPassword, 0},
    {"-password",     Rule::kPassword, 0},
    {"-fix",          Rule::kFix,      0},
    {"0",             Rule::kMap0,     0},
    {"1",             Rule::kMap1,     0},
};

// Argument counts (program name included) allowed after each first word.
struct CountRule {
    std::string_view szWord;
    int iMin;
    int iMax;
};

constexpr CountRule kCountRules[] = {
    {"-tftp",    4, 10     },
    {"-ftp",     4, 14     },
    {"-web",     3, INT_MAX},
    {"-local",   3, INT_MAX},
    {"-mycloud", 4, 10     },
    {"-fix",     3, 3      },
};

std::optional<WordRule> FindRule(std::string_view word) {
    for (const WordRule& rule : kWordRules) {
        if (rule.szWord == word) return rule;
    }
    const UPDATE_IMAGE_TYPE_S* pstType = UPDATE_FindImageWord(word);
    if (pstType == nullptr) return std::nullopt;
    return WordRule{word, Rule::kAddType, pstType->usFlag};
}

bool CountsFit(int argc, std::string_view first) {
    for (const CountRule& rule : kCountRules) {
        if (rule.szWord == first) return argc >= rule.iMin && argc <= rule.iMax;
    }
    return true;
}

// The field that a rule fills with the following word; empty for the rules
// that take no value.
std::span<char> ValueField(Rule eRule, UPDATE_PARA_S* pstPara) {
    switch (eRule) {
        case Rule::kTftp:
        case Rule::kFtp:
            return pstPara->remote;
        case Rule::kLocal:
        case Rule::kPath:
            return pstPara->path;
        case Rule::kMyCloud:
            return pstPara->url;
        case Rule::kUser:
            return pstPara->user;
        case Rule::kPassword:
            return pstPara->password;
        default:
            return {};
    }
}

// The longest value a rule's field takes whole.  A directory also leaves
// room for the package's name behind it ("DIR/Program.bin" in the fetch
// name and package path buffers of the same size), and one that begins
// with "-" for the "./" that the fetch name puts in front of it.
size_t MostCharacters(Rule eRule, std::span<char> field, std::string_view value) {
    const size_t ulMost = field.size() - 1;
    if (eRule != Rule::kLocal && eRule != Rule::kPath) return ulMost;
    return ulMost - std::strlen("/" UPDATE_PKG_FILE_NAME) -
           (upd::PathOperand(value).size() - value.size());
}

bool TakesValue(Rule eRule) {
    UPDATE_PARA_S stProbe{};
    return !ValueField(eRule, &stProbe).empty();
}

// One word as the parser reads it: by its rule (none for a word it does not
// know), with the word at iValue as the rule's value when iValue > 0.
struct WordRead {
    int iWord;
    std::optional<WordRule> rule;
    int iValue;
    bool bNoValue;  // a value-taking word standing last: no rule, and no word to hand on
};

// The parser's walk over argv[1..argc-1], shared by everything that must
// read the words as it does (the start record, the relaunch).
template <typename Fn>
void WalkWords(int argc, char* const argv[], Fn fn) {
    for (int i = 1; i < argc; ++i) {
        WordRead read{i, FindRule(argv[i]), 0, false};
        if (read.rule && TakesValue(read.rule->eRule)) {
            // A value-taking word with nothing after it is not taken as given.
            if (i + 1 >= argc) {
                read.rule.reset();
                read.bNoValue = true;
            } else {
                read.iValue = ++i;
            }
        }
        if (!fn(read)) return;
    }
}

uint16_t SupportedTypes() {
    return g_pstFlashLayout != nullptr ? static_cast<uint16_t>(g_pstFlashLayout->ulSupportType) : 0;
}

// Applies a matched word; sets *pbNoHandover for the words that keep the
// request from being handed to the package's updater.
void Apply(const WordRule& rule, UPDATE_PARA_S* pstPara, bool* pbNoHandover) {
    switch (rule.eRule) {
        case Rule::kVersion:
            pstPara->UpdateType = 0;
            pstPara->InfoType = UPDATE_INFO_VERSION;
            *pbNoHandover = true;
            break;
        case Rule::kInner:
            pstPara->UpdateType = 0;
            pstPara->InfoType = UPDATE_INFO_INNER;
            *pbNoHandover = true;
            break;
        case Rule::kDebug:
            pstPara->DebugFlag = 1;
            break;
        case Rule::kHelp:
            pstPara->UpdateType = 0;
            pstPara->InfoType = UPDATE_INFO_USAGE;
            *pbNoHandover = true;
            break;
        case Rule::kTftp:
            pstPara->TransType = UPDATE_TRANS_TFTP;
            break;
        case Rule::kFtp:
            pstPara->TransType = UPDATE_TRANS_FTP;
            break;
        case Rule::kLocal:
            pstPara->TransType = UPDATE_TRANS_LOCAL;
            pstPara->RebootFlag = 1;
            pstPara->PathFlag = 1;
            break;
        case Rule::kMyCloud:
            pstPara->TransType = UPDATE_TRANS_MYCLOUD;
            break;
        case Rule::kCheck:
            pstPara->CheckFlag = 1;
            break;
        case Rule::kReboot:
            pstPara->RebootFlag = 1;
            break;
        case Rule::kWait:
            pstPara->RebootFlag = 0;
            break;
        case Rule::kForce:
            pstPara->ForceFlag = 1;
            break;
        case Rule::kPath:
            pstPara->PathFlag = 1;
            break;
        case Rule::kAddType:
            pstPara->UpdateType |= static_cast<uint16_t>(rule.usFlag & SupportedTypes());
            break;
        case Rule::kLoop:
            *pbNoHandover = true;
            break;
        case Rule::kUser:
        case Rule::kPassword:
            break;
        case Rule::kFix:
            pstPara->FixFlag = 1;
            break;
        case Rule::kMap0:
            pstPara->FixMapType = 0;
            break;
        case Rule::kMap1:
            pstPara->FixMapType = 1;
            break;
    }
}

// A relaunched updater gets each word back as the same single word (in its
// shell form) followed by a blank, and none after the first that no longer
// fits, so that it sees a cut-off list and never a word cut into a
// different one.  Returns false for a word left out.
bool AppendUnrecognised(std::string_view word, char* pszUpdatePara, size_t ulParaSize) {
    return upd::AppendWhole(pszUpdatePara, ulParaSize, upd::ShellWord(word) + " ");
}

void SetDefaults(UPDATE_PARA_S* pstPara) {
    pstPara->UpdateType = 0;
    pstPara->InfoType = UPDATE_INFO_USAGE;
    pstPara->TransType = UPDATE_TRANS_TFTP;
    pstPara->PathFlag = 0;
    pstPara->CheckFlag = 0;
    pstPara->RebootFlag = 1;
    pstPara->DebugFlag = 0;
    upd::CopyText(pstPara->user, "admin");
    upd::CopyText(pstPara->password, UPDATE_DEFAULT_FTP_PASSWORD);
    pstPara->remote[0] = '\0';
    pstPara->path[0] = '\0';
}

}  // namespace

int UPDATE_ParseArgs(int argc, char* const argv[], UPDATE_PARA_S* pstPara, char* pszUpdatePara,
                     size_t ulParaSize) {
    constexpr const char* kLogModule = "update";
    SetDefaults(pstPara);
    if (argc >= 2 && !CountsFit(argc, argv[1])) return -1;

    bool bNoHandover = false;
    bool bUnrecognised = false;
    bool bParaFull = false;
    bool bTooLong = false;
    WalkWords(argc, argv, [&](const WordRead& read) {
        // A value-taking word with nothing after it is refused, and not
        // handed on: behind it the relaunch puts its own "-loop", which it
        // would take as its value.
        if (read.bNoValue) {
            bUnrecognised = true;
            return true;
        }
        if (!read.rule) {
            if (!bParaFull)
                bParaFull = !AppendUnrecognised(argv[read.iWord], pszUpdatePara, ulParaSize);
            bUnrecognised = true;
            return true;
        }
        if (read.iValue > 0) {
            const std::span<char> field = ValueField(read.rule->eRule, pstPara);
            // A value cut to its field would fetch, log in or install
            // something else than was asked for.  The value itself may be a
            // password: only the word that takes it is named.
            const size_t ulLen = std::strlen(argv[read.iValue]);
            const size_t ulMost = MostCharacters(read.rule->eRule, field, argv[read.iValue]);
            if (ulLen > ulMost) {
                UPDATE_REPORT("value of %s too long (%zu characters, at most %zu)\n",
                              argv[read.iWord], ulLen, ulMost);
                bTooLong = true;
                return false;
            }
            (void)upd::CopyText(field.data(), field.size(), argv[read.iValue]);  // fits
        }
        Apply(*read.rule, pstPara, &bNoHandover);
        return true;
    });
    if (bTooLong) return -2;

    if (!bNoHandover) pstPara->UpdateType |= UPDATE_TYPE_HANDOVER;
    return bUnrecognised ? -1 : 0;
}

std::vector<bool> UPDATE_PasswordWords(int argc, char* const argv[]) {
    std::vector<bool> abPassword(argc > 0 ? static_cast<size_t>(argc) : 0, false);
    WalkWords(argc, argv, [&](const WordRead& read) {
        if (read.rule && read.rule->eRule == Rule::kPassword)
            abPassword[static_cast<size_t>(read.iValue)] = true;
        return true;
    });
    return abPassword;
}

void UPDATE_HidePasswordWords(int argc, char* argv[]) {
    const std::vector<bool> abPassword = UPDATE_PasswordWords(argc, argv);
    for (int i = 0; i < argc; ++i) {
        if (abPassword[static_cast<size_t>(i)]) std::memset(argv[i], '*', std::strlen(argv[i]));
    }
}

bool UPDATE_ArgsSayLoop(int argc, char* const argv[]) {
    bool bLoop = false;
    WalkWords(argc, argv, [&](const WordRead& read) {
        bLoop = bLoop || (read.rule && read.rule->eRule == Rule::kLoop);
        return true;
    });
    return bLoop;
}

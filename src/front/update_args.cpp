#include "update_args.h"

#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "flash_layout.h"
#include "image_types.h"
#include "text_util.h"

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
// shell form), and none after the first that no longer fits, so that it sees
// a cut-off list and never a word cut into a different one.  Returns false
// for a word left out.
bool AppendUnrecognised(std::string_view word, char* pszUpdatePara, size_t ulParaSize) {
    return upd::AppendWords(pszUpdatePara, ulParaSize, upd::ShellWord(word));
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
    SetDefaults(pstPara);
    if (argc >= 2 && !CountsFit(argc, argv[1])) return -1;

    bool bNoHandover = false;
    bool bUnrecognised = false;
    bool bParaFull = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word(argv[i]);
        std::optional<WordRule> rule = FindRule(word);
        std::span<char> value;
        if (rule) {
            value = ValueField(rule->eRule, pstPara);
            // A value-taking word with nothing after it is refused, and not
            // handed on: behind it the relaunch puts its own "-loop", which
            // it would take as its value.
            if (!value.empty() && i + 1 >= argc) {
                bUnrecognised = true;
                continue;
            }
        }
        if (!rule) {
            if (!bParaFull) bParaFull = !AppendUnrecognised(word, pszUpdatePara, ulParaSize);
            bUnrecognised = true;
            continue;
        }
        if (!value.empty()) upd::CopyText(value.data(), value.size(), argv[++i]);
        Apply(*rule, pstPara, &bNoHandover);
    }

    if (!bNoHandover) pstPara->UpdateType |= UPDATE_TYPE_HANDOVER;
    return bUnrecognised ? -1 : 0;
}

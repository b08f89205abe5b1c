// The command line and the words that hand a request on, on any argument
// vector (the input's words, split at NUL bytes, after two bytes for the
// size of the unrecognised-word buffer and three for the encoders).
// The parse keeps every field and that buffer terminated within its size,
// gives only the flag values that exist, and hands on only words of the
// line, each in a form a shell gives back unchanged.  The words of the
// early relaunch ("-local DIR WORDS -loop"), and those of the hand-over,
// parse again into the request they were made from.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash/flash_layout.h"
#include "front/update_args.h"
#include "fuzz_support.h"
#include "package/request_encode.h"

using upd::fuzz::Require;

namespace {

constexpr const char* kPkgDir = "/tmp/pkg/";

// The words a POSIX shell makes of a text, where the text may hold only
// blanks, bare characters that no shell interprets, and single-quoted
// parts (with \' between them); anything else fails the check.
std::vector<std::string> ShellSplit(std::string_view text) {
    constexpr std::string_view kBare = "@%+=:,./_-";
    std::vector<std::string> words;
    std::string word;
    bool bInWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (bInWord) words.push_back(word);
            word.clear();
            bInWord = false;
        } else if (c == '\'') {
            const size_t end = text.find('\'', i + 1);
            Require(end != std::string_view::npos);
            word += text.substr(i + 1, end - i - 1);
            bInWord = true;
            i = end;
        } else if (c == '\\') {
            Require(i + 1 < text.size() && text[i + 1] == '\'');
            word += '\'';
            bInWord = true;
            ++i;
        } else {
            Require((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    kBare.find(c) != std::string_view::npos);
            word += c;
            bInWord = true;
        }
    }
    if (bInWord) words.push_back(word);
    return words;
}

struct Parsed {
    int iResult;
    UPDATE_PARA_S stPara;
    std::string para;
};

Parsed Parse(const std::vector<std::string>& words, size_t ulParaSize) {
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    auto para = std::make_unique<char[]>(ulParaSize);
    std::memset(para.get(), 0, ulParaSize);
    Parsed out{};
    out.iResult = UPDATE_ParseArgs(static_cast<int>(words.size()), argv.data(), &out.stPara,
                                   para.get(), ulParaSize);
    Require(strnlen(para.get(), ulParaSize) < ulParaSize);
    out.para = para.get();
    return out;
}

template <size_t N>
bool Terminated(const char (&field)[N]) {
    return strnlen(field, N) < N;
}

bool Flag(uint16_t us) {
    return us == 0 || us == 1;
}

void CheckRecord(const Parsed& p) {
    const UPDATE_PARA_S& s = p.stPara;
    // -2: a value longer than its field, refused before anything is done.
    Require(p.iResult == 0 || p.iResult == -1 || p.iResult == -2);
    Require(Terminated(s.remote) && Terminated(s.user) && Terminated(s.password) &&
            Terminated(s.path) && Terminated(s.url));
    Require(Flag(s.ForceFlag) && Flag(s.RebootFlag) && Flag(s.DebugFlag) && Flag(s.PathFlag) &&
            Flag(s.CheckFlag) && Flag(s.FixFlag) && Flag(s.FixMapType));
    Require(s.InfoType == 0 || s.InfoType == 20 || s.InfoType == 30);
    Require(s.TransType == 0 || s.TransType == 1 || s.TransType == 3 || s.TransType == 5);
    Require((s.UpdateType & ~(g_pstFlashLayout->ulSupportType | UPDATE_TYPE_HANDOVER)) == 0);
}

// The types that one FILE word hands on; any other set is handed on as
// "all" (loosely) or not at all (strictly).
bool HandedOnAlone(uint16_t usType) {
    constexpr uint16_t kAlone[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0020,
                                   0x0100, 0x0200, 0x0400, 0x00A3};
    return std::find(std::begin(kAlone), std::end(kAlone), usType) != std::end(kAlone);
}

// The request a carried updater parses from the words it is given.
Parsed Relaunched(const std::string& words) {
    std::vector<std::string> argv = {"update", "-local", kPkgDir};
    for (std::string& w : ShellSplit(words)) argv.push_back(std::move(w));
    argv.emplace_back("-loop");
    Parsed again = Parse(argv, UPDATE_PARA_LEN);
    CheckRecord(again);
    Require(again.stPara.TransType == UPDATE_TRANS_LOCAL &&
            std::string_view(again.stPara.path) == kPkgDir);
    Require((again.stPara.UpdateType & UPDATE_TYPE_HANDOVER) == 0);
    return again;
}

void CheckEarlyRelaunch(const Parsed& p) {
    auto buf = std::make_unique<char[]>(UPDATE_PARA_LEN);
    std::memset(buf.get(), 0, UPDATE_PARA_LEN);
    // Words that do not fit are refused as a whole, and the relaunch with them.
    if (UPDATE_EncodePara(&p.stPara, p.para.c_str(), buf.get(), UPDATE_PARA_LEN) != 0) return;
    Require(strnlen(buf.get(), UPDATE_PARA_LEN) < UPDATE_PARA_LEN);
    const Parsed again = Relaunched(buf.get());
    const auto usType = static_cast<uint16_t>(p.stPara.UpdateType & ~UPDATE_TYPE_HANDOVER);
    Require(again.stPara.UpdateType == (HandedOnAlone(usType) ? usType : 0));
    Require(again.stPara.ForceFlag == p.stPara.ForceFlag);
    Require(again.stPara.RebootFlag == p.stPara.RebootFlag);
    Require(again.para == p.para);
    Require(again.iResult == (p.para.empty() ? 0 : -1));
}

// The hand-over's words, appended to what a buffer of ulSize bytes holds:
// all of them or none.
void CheckHandOver(uint16_t usType, int bStrict, uint16_t usForce, uint16_t usReboot,
                   size_t ulSize) {
    auto buf = std::make_unique<char[]>(ulSize);
    std::memset(buf.get(), 0, ulSize);
    const std::string before = ulSize > 2 ? "x" : "";
    std::memcpy(buf.get(), before.data(), before.size());
    std::string words;
    const int iType = UPDATE_EncodeType(usType, bStrict, buf.get(), ulSize);
    Require(strnlen(buf.get(), ulSize) < ulSize);
    const std::string afterType = buf.get();
    Require(iType == 0 || (iType == -1 && afterType == before));
    const int iOptions = UPDATE_EncodeOptions(usForce, usReboot, buf.get(), ulSize);
    Require(strnlen(buf.get(), ulSize) < ulSize);
    Require(iOptions == 0 || (iOptions == -1 && afterType == buf.get()));
    if (iType != 0 || iOptions != 0) return;
    Require(std::string_view(buf.get()).starts_with(before));

    const Parsed again = Relaunched(std::string(buf.get() + before.size()));
    Require(again.iResult == 0);
    const uint16_t usAll = UPDATE_TYPE_ALL & g_pstFlashLayout->ulSupportType;
    const uint16_t usWant = HandedOnAlone(usType) ? usType : bStrict == 1 ? 0 : usAll;
    Require(again.stPara.UpdateType == (usWant & g_pstFlashLayout->ulSupportType));
    Require(again.stPara.ForceFlag == (usForce == 1 ? 1 : 0));
    Require(again.stPara.RebootFlag == (usReboot == 1 ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    // The product's board.
    Require(UPDATE_SelectFlashLayout(7, &g_pstFlashLayout) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > 4096) return 0;
    const size_t ulParaSize = 1 + (size_t{data[0]} | (size_t{data[1]} << 8)) % UPDATE_PARA_LEN;
    const auto usType = static_cast<uint16_t>(data[2] | (data[3] << 8));
    const unsigned uBits = data[4];

    std::vector<std::string> argv = {"update"};
    const std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
    for (size_t start = 0; start < rest.size() && argv.size() < 40;) {
        const size_t end = std::min(rest.find('\0', start), rest.size());
        argv.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }

    const Parsed p = Parse(argv, ulParaSize);
    CheckRecord(p);
    if (p.iResult == 0) Require(p.para.empty());
    // The words handed on are words of the line, in its order.
    const std::vector<std::string> handed = ShellSplit(p.para);
    auto from = argv.begin() + 1;
    for (const std::string& w : handed) {
        from = std::find(from, argv.end(), w);
        Require(from != argv.end());
        ++from;
    }
    // A refused line is handed on to no one.
    if (p.iResult != -2) CheckEarlyRelaunch(p);
    CheckHandOver(usType, static_cast<int>(uBits & 1), static_cast<uint16_t>((uBits >> 1) & 3),
                  static_cast<uint16_t>((uBits >> 3) & 3), 1 + (uBits >> 5) * 4);
    return 0;
}

// The compatible board list, on any bytes in the 1792-byte block a package
// gives it (filled, it has no terminator): nothing outside the block is
// read, the split changes only "$" into NUL, and a board is accepted
// exactly when one of the first 64 names matches it over 19 characters.
// Byte 0 below 64 takes the board type from that name of the list, which
// must then be accepted; otherwise it is the text up to the first NUL.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "package/package_format.h"
#include "package/update_version.h"

using upd::fuzz::Require;

namespace {

constexpr size_t kBoards = 64;
constexpr size_t kNameLen = 19;

std::vector<std::string_view> Names(std::string_view list) {
    std::vector<std::string_view> names;
    for (size_t start = 0; names.size() < kBoards;) {
        const size_t end = list.find('$', start);
        names.push_back(list.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return names;
}

// Equal over the first 19 characters, a NUL ending either text.
bool Matches(std::string_view name, const std::string& board) {
    const std::string_view a = name.substr(0, kNameLen);
    const std::string_view b = std::string_view(board).substr(0, kNameLen);
    return a.substr(0, a.find('\0')) == b.substr(0, b.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned uPick = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string board;
    if (uPick >= kBoards) {
        const size_t end = std::min(rest.find('\0'), rest.size());
        board = std::string(rest.substr(0, std::min<size_t>(end, 128)));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (rest.size() > UPDATE_PKG_COMPAT_SIZE) return 0;

    auto list = std::make_unique<char[]>(UPDATE_PKG_COMPAT_SIZE);
    std::memset(list.get(), 0, UPDATE_PKG_COMPAT_SIZE);
    std::memcpy(list.get(), rest.data(), rest.size());
    const std::string original(list.get(), strnlen(list.get(), UPDATE_PKG_COMPAT_SIZE));
    const std::vector<std::string_view> names = Names(original);
    bool bMustAccept = false;
    if (uPick < kBoards) {
        if (uPick >= names.size()) return 0;
        board = std::string(names[uPick].substr(0, names[uPick].find('\0')));
        bMustAccept = true;
    }
    const bool bListed = std::any_of(names.begin(), names.end(),
                                     [&](std::string_view n) { return Matches(n, board); });

    const int iRet = UPDATE_CheckBoardCompat(list.get(), board.c_str());
    Require(iRet == (bListed ? 0 : -1));
    Require(!bMustAccept || iRet == 0);
    for (size_t i = 0; i < UPDATE_PKG_COMPAT_SIZE; ++i) {
        const char cWas = i < rest.size() ? rest[i] : '\0';
        if (list[i] == cWas) continue;
        Require(i < original.size() && cWas == '$' && list[i] == '\0');
    }
    return 0;
}

// The package header, on any file: the sub-image table reader refuses a
// count of 0 or above what fits below the payload, and otherwise returns
// exactly the entries the file holds at their offsets (zero where the file
// ends early), each name terminated; the version head split keeps to its
// 256 bytes, changes only the "$" it splits at, and yields the fields
// between them, cut to their lengths.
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

upd::fuzz::MemFile* g_pFile = nullptr;

void CheckTable(const uint8_t* data, size_t size) {
    g_pFile->Hold(data, size);
    uint32_t ulCount = 0xdead;
    const auto table = UPDATE_ReadFileStruct(g_pFile->path(), &ulCount);
    const uint32_t ulWant =
        size >= UPDATE_PKG_TABLE_OFFSET ? upd::LoadLe32(data + UPDATE_PKG_COUNT_OFFSET) : 0;
    if (ulWant == 0 || ulWant > UPDATE_PKG_MAX_FILES) {
        Require(!table && ulCount == 0);
        return;
    }
    Require(table && ulCount == ulWant);

    // The raw table as the format places it, zero past the end of the file.
    std::vector<unsigned char> raw(size_t{ulWant} * UPDATE_PKG_ENTRY_SIZE, 0);
    const size_t avail = size - UPDATE_PKG_TABLE_OFFSET;
    std::memcpy(raw.data(), data + UPDATE_PKG_TABLE_OFFSET, std::min(avail, raw.size()));
    for (uint32_t i = 0; i < ulWant; ++i) {
        const unsigned char* p = raw.data() + size_t{i} * UPDATE_PKG_ENTRY_SIZE;
        const UPDATE_FILE_STRUCT_S& e = table[i];
        Require(strnlen(e.szFileName, sizeof e.szFileName) < sizeof e.szFileName);
        Require(std::strncmp(e.szFileName, reinterpret_cast<const char*>(p),
                             sizeof e.szFileName - 1) == 0);
        Require(e.ulFileLength == upd::LoadLe32(p + 128));
        Require(e.ulFileOffset == upd::LoadLe32(p + 132));
        Require(e.ulFlashOffset == upd::LoadLe32(p + 136));
    }
    for (uint32_t i = 0; i < UPDATE_PKG_MAX_FILES + 2; ++i) {
        const UPDATE_FILE_STRUCT_S* pstEntry = UPDATE_GetFileEntry(table.get(), ulCount, i);
        Require(i < ulCount ? pstEntry == &table[i] : pstEntry == nullptr);
    }
}

// The value of a text of digits only, as the low 32 bits of its number.
bool DigitsValue(const char* psz, uint32_t* pulValue) {
    const size_t len = std::strlen(psz);
    if (len == 0 || len > 18 || std::strspn(psz, "0123456789") != len) return false;
    uint64_t ullValue = 0;
    for (size_t i = 0; i < len; ++i) ullValue = ullValue * 10 + static_cast<uint64_t>(psz[i] - '0');
    *pulValue = static_cast<uint32_t>(ullValue);
    return true;
}

void CheckHead(const uint8_t* data, size_t size) {
    // The worker reads the head into a buffer of exactly its size, which
    // the file may fill without a terminator.
    auto head = std::make_unique<char[]>(UPDATE_PKG_HEAD_SIZE);
    std::memcpy(head.get(), data, std::min<size_t>(size, UPDATE_PKG_HEAD_SIZE));
    const std::string original(head.get(), strnlen(head.get(), UPDATE_PKG_HEAD_SIZE));

    upd::VersionHead stHead;
    upd::SplitVersionHead(head.get(), &stHead);

    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t end = original.find('$', start);
        fields.push_back(std::string_view(original).substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    Require(stHead.iFields == static_cast<int>(std::min<size_t>(fields.size(), 4)));
    const char* const apsz[] = {stHead.szInnerVersion, stHead.szSecond, stHead.szPubVersion,
                                stHead.szCrcSum};
    const size_t sizes[] = {sizeof stHead.szInnerVersion, sizeof stHead.szSecond,
                            sizeof stHead.szPubVersion, sizeof stHead.szCrcSum};
    for (int i = 0; i < 4; ++i) {
        Require(strnlen(apsz[i], sizes[i]) < sizes[i]);
        const std::string_view want =
            i < stHead.iFields ? fields[static_cast<size_t>(i)].substr(0, sizes[i] - 1) : "";
        // A NUL inside a field ends it as a text.
        Require(std::string_view(apsz[i]) == want.substr(0, want.find('\0')));
    }

    // Only the "$" that ended one of the four fields became a NUL.
    size_t uSplit = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        if (head[i] == original[i]) continue;
        Require(original[i] == '$' && head[i] == '\0' && ++uSplit <= 4);
    }
    if (original.size() < UPDATE_PKG_HEAD_SIZE) Require(head[original.size()] == '\0');

    uint32_t ulWant = 0;
    if (DigitsValue(stHead.szCrcSum, &ulWant)) Require(upd::CrcSumValue(stHead.szCrcSum) == ulWant);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    g_pFile = new upd::fuzz::MemFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader goes no further than the table.
    if (size > UPDATE_PKG_PAYLOAD_OFFSET + 64) return 0;
    CheckTable(data, size);
    CheckHead(data, size);
    return 0;
}

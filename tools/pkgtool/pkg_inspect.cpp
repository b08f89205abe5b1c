/*
 * Decodes the header of a package file into a PackageInfo. InspectPackage reads the 4096 bytes in
 * one go, cuts out the version head and the board list, then walks the sub-image table and stores
 * the verdict of EntryProblem with every Entry. A damaged entry does not make the reading fail:
 * the reason stays in Entry::problem, and sound() tells whether there is one. A caller therefore
 * needs both the return value and sound() before it reads payload through the table.
 */
#include "pkg_inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "package/dollar_fields.h"
#include "package/package_format.h"
#include "package/package_io.h"
#include "package/update_version.h"
#include "platform/unique_fd.h"

namespace pkgtool {
namespace {

// The text at the start of a fixed field, or nullopt without a NUL in it.
std::optional<std::string> FieldText(const unsigned char* p, size_t size) {
    // The search ends at size, so a field filled to its last byte without a NUL is reported
    // instead of running on into the next field.
    const void* nul = std::memchr(p, '\0', size);
    if (nul == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(static_cast<const unsigned char*>(nul) - p));
}

// The "$"-separated fields of text, as the updater splits them.
std::vector<std::string> Split(std::string text, size_t maxFields) {
    std::vector<std::string> fields;
    // The splitter gets a mutable pointer and therefore works on this function's own copy. Each
    // view is copied into a string before that copy goes away.
    upd::SplitDollarFields(text.data(), text.size(), maxFields, [&](std::string_view field) {
        fields.emplace_back(field);
        return true;
    });
    return fields;
}

std::string EntryProblem(const Entry& e, uint64_t size) {
    // An empty entry has no bytes to read, so its offset is not looked at, whatever it holds.
    if (e.length == 0) return {};
    // Added in 64 bits: offset 0xFFFFF000 with length 0x2000 gives 0x100001000 and is refused
    // below, while a 32-bit sum would wrap to 0x1000 and pass for a small end.
    const uint64_t end = uint64_t{e.offset} + e.length;
    if (end > 0xFFFFFFFFull)
        return "offset + length = " + std::to_string(end) + " overflows 32 bits";
    if (e.offset < UPDATE_PKG_PAYLOAD_OFFSET) return "starts inside the 4096-byte header";
    // An entry may end exactly at the end of the file; one byte more is a problem.
    if (end > size)
        return "ends at " + std::to_string(end) + ", past the end of the file (" +
               std::to_string(size) + " bytes)";
    return {};
}

bool Fail(std::string* error, std::string what) {
    *error = std::move(what);
    return false;
}

}  // namespace

bool PackageInfo::sound() const {
    for (const Entry& e : entries)
        if (!e.problem.empty()) return false;
    return true;
}

// *info is cleared first and filled as the checks pass, so after a failure it holds what was read
// until then, for example the size and head when the count is bad.
bool InspectPackage(const std::string& path, PackageInfo* info, std::string* error) {
    *info = PackageInfo{};
    upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return Fail(error, path + ": " + std::strerror(errno));
    // The entries are checked against st_size, which gives the length of the content only for a
    // regular file.
    if (!S_ISREG(st.st_mode)) return Fail(error, path + ": not a regular file");
    info->size = static_cast<uint64_t>(st.st_size);

    unsigned char header[UPDATE_PKG_PAYLOAD_OFFSET];
    const ssize_t got = upd::ReadFully(fd.get(), header, sizeof header);
    if (got < 0) return Fail(error, path + ": " + std::strerror(errno));
    if (static_cast<size_t>(got) < sizeof header)
        return Fail(
            error, path + ": " + std::to_string(got) + " bytes, shorter than the 4096-byte header");

    const auto head = FieldText(header + UPDATE_PKG_HEAD_OFFSET, UPDATE_PKG_HEAD_SIZE);
    if (!head)
        return Fail(error, path + ": the version head has no terminating NUL in its 256 bytes");
    const auto boards = FieldText(header + UPDATE_PKG_COMPAT_OFFSET, UPDATE_PKG_COMPAT_SIZE);
    if (!boards)
        return Fail(error, path + ": the board list has no terminating NUL in its 1792 bytes");
    info->head = *head;
    // The updater's own reading of the head: fields cut to its lengths, and
    // the checksum field taken as it takes it.
    std::string headText = *head;
    upd::VersionHead stHead;
    upd::SplitVersionHead(headText.data(), &stHead);
    const char* const apszFields[] = {stHead.szInnerVersion, stHead.szSecond, stHead.szPubVersion,
                                      stHead.szCrcSum};
    // Only the fields found are copied, so a missing one makes the vector shorter and is not
    // stored as an empty text.
    info->fields.assign(apszFields, apszFields + stHead.iFields);
    if (stHead.iFields == 4) info->expectedCrc = upd::CrcSumValue(stHead.szCrcSum);
    info->boardList = *boards;
    if (!boards->empty()) info->boards = Split(*boards, std::string::npos);

    info->count = upd::LoadLe32(header + UPDATE_PKG_COUNT_OFFSET);
    if (info->count == 0) return Fail(error, path + ": the sub-image count is 0");
    // This limit also protects the loop below, which computes addresses in header from i without a
    // check of its own.
    if (info->count > UPDATE_PKG_MAX_FILES)
        return Fail(error, path + ": the sub-image count " + std::to_string(info->count) +
                               " is more than the " + std::to_string(UPDATE_PKG_MAX_FILES) +
                               " entries that fit in the header");
    for (uint32_t i = 0; i < info->count; ++i) {
        UPDATE_FILE_STRUCT_S stEntry;
        upd::DecodeFileEntry(header + UPDATE_PKG_TABLE_OFFSET + i * UPDATE_PKG_ENTRY_SIZE,
                             &stEntry);
        Entry e;
        e.position = i;
        e.name = stEntry.szFileName;
        e.length = stEntry.ulFileLength;
        e.offset = stEntry.ulFileOffset;
        e.flashOffset = stEntry.ulFlashOffset;
        e.problem = EntryProblem(e, info->size);
        info->entries.push_back(e);
    }
    return true;
}

}  // namespace pkgtool

#include "pkg_inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "package_format.h"
#include "package_io.h"
#include "unique_fd.h"

namespace pkgtool {
namespace {

constexpr size_t kHeadFields = 4;

uint32_t LoadLe32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The text at the start of a fixed field, or nullopt without a NUL in it.
std::optional<std::string> FieldText(const unsigned char* p, size_t size) {
    const void* nul = std::memchr(p, '\0', size);
    if (nul == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(static_cast<const unsigned char*>(nul) - p));
}

std::vector<std::string> Split(const std::string& text, size_t maxParts) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (parts.size() < maxParts) {
        const size_t to = text.find('$', from);
        parts.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return parts;
}

std::string EntryProblem(const Entry& e, uint64_t size) {
    if (e.length == 0) return {};
    const uint64_t end = uint64_t{e.offset} + e.length;
    if (end > 0xFFFFFFFFull)
        return "offset + length = " + std::to_string(end) + " overflows 32 bits";
    if (e.offset < UPDATE_PKG_PAYLOAD_OFFSET) return "starts inside the 4096-byte header";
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

uint32_t CrcFieldValue(const std::string& text) {
    return static_cast<uint32_t>(
        static_cast<unsigned long long>(std::strtoll(text.c_str(), nullptr, 10)));
}

bool InspectPackage(const std::string& path, PackageInfo* info, std::string* error) {
    *info = PackageInfo{};
    upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return Fail(error, path + ": " + std::strerror(errno));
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
    info->fields = Split(*head, kHeadFields);
    if (info->fields.size() == kHeadFields) info->expectedCrc = CrcFieldValue(info->fields[3]);
    info->boardList = *boards;
    if (!boards->empty()) info->boards = Split(*boards, std::string::npos);

    info->count = LoadLe32(header + UPDATE_PKG_COUNT_OFFSET);
    if (info->count == 0) return Fail(error, path + ": the sub-image count is 0");
    if (info->count > UPDATE_PKG_MAX_FILES)
        return Fail(error, path + ": the sub-image count " + std::to_string(info->count) +
                               " is more than the " + std::to_string(UPDATE_PKG_MAX_FILES) +
                               " entries that fit in the header");
    for (uint32_t i = 0; i < info->count; ++i) {
        const unsigned char* raw = header + UPDATE_PKG_TABLE_OFFSET + i * UPDATE_PKG_ENTRY_SIZE;
        Entry e;
        e.position = i;
        const void* nul = std::memchr(raw, '\0', 128);
        e.name.assign(reinterpret_cast<const char*>(raw),
                      nul == nullptr
                          ? 128
                          : static_cast<size_t>(static_cast<const unsigned char*>(nul) - raw));
        e.length = LoadLe32(raw + 128);
        e.offset = LoadLe32(raw + 132);
        e.flashOffset = LoadLe32(raw + 136);
        e.problem = EntryProblem(e, info->size);
        info->entries.push_back(e);
    }
    return true;
}

}  // namespace pkgtool

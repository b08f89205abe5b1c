/*
 * Builds a zip archive in memory and fills it from a directory tree. ZipBuilder grows two strings
 * side by side, the local entries with their data and the central directory that points back at
 * them, and Finish joins them and adds the end record. BuildOemArchive collects the paths, sorts
 * them and adds each by its file type. Fixed dates and sorted names make the result depend only on
 * the names, modes and contents of the tree.
 */
#include "oem_zip.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace pkgtool {
namespace {

// Zip fields are little-endian: Put32 of 0x04034b50 gives the bytes 50 4b 03 04, "PK" and two
// numbers.
void Put16(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>(v & 0xff));
    out->push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string* out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// Host 3 in the high byte is Unix, which tells unzip to look for a Unix mode in the external
// attributes.
constexpr uint32_t kMadeByUnix = (3u << 8) | 20;
constexpr uint32_t kNeeded = 10;
constexpr uint32_t kDosTime = 0;
constexpr uint32_t kDosDate = (1u << 5) | 1;  // 1980-01-01: archives of equal trees are equal

}  // namespace

void ZipBuilder::Add(std::string_view name, std::string_view bytes, uint32_t unixMode) {
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    const auto size = static_cast<uint32_t>(bytes.size());
    // Taken before anything is appended, as the central record must point at the start of this
    // entry's local header.
    const auto offset = static_cast<uint32_t>(local_.size());
    const bool dir = (unixMode & S_IFMT) == S_IFDIR;
    Put32(&local_, 0x04034b50);
    // Version needed, flags, method, time and date; method 0 means stored, which is why both sizes
    // below are the same.
    for (uint32_t v : {kNeeded, 0u, 0u, kDosTime, kDosDate}) Put16(&local_, v);
    for (uint32_t v : {crc, size, size}) Put32(&local_, v);
    Put16(&local_, static_cast<uint32_t>(name.size()));
    Put16(&local_, 0);
    local_.append(name);
    local_.append(bytes);

    Put32(&central_, 0x02014b50);
    for (uint32_t v : {kMadeByUnix, kNeeded, 0u, 0u, kDosTime, kDosDate}) Put16(&central_, v);
    for (uint32_t v : {crc, size, size}) Put32(&central_, v);
    // Lengths of name, extra field and comment, then disk number and internal attributes.
    for (uint32_t v : {static_cast<uint32_t>(name.size()), 0u, 0u, 0u, 0u}) Put16(&central_, v);
    // The mode fills the upper half and 0x10 is the DOS directory bit: a directory of mode 0755 is
    // 040755, or 0x41ed, and gives 0x41ed0010.
    Put32(&central_, (unixMode << 16) | (dir ? 0x10u : 0u));
    Put32(&central_, offset);
    central_.append(name);
    ++count_;
}

void ZipBuilder::AddDir(std::string_view name, uint32_t mode) {
    Add(name, {}, S_IFDIR | mode);
}
void ZipBuilder::AddFile(std::string_view name, std::string_view bytes, uint32_t mode) {
    Add(name, bytes, S_IFREG | mode);
}
// A link is stored as an entry whose data is the target path.
void ZipBuilder::AddLink(std::string_view name, std::string_view target) {
    Add(name, target, S_IFLNK | 0777);
}

std::string ZipBuilder::Finish() const {
    std::string out = local_ + central_;
    Put32(&out, 0x06054b50);
    for (uint32_t v : {0u, 0u, count_, count_}) Put16(&out, v);
    Put32(&out, static_cast<uint32_t>(central_.size()));
    // The local entries come first, so their total size is the offset of the central directory.
    Put32(&out, static_cast<uint32_t>(local_.size()));
    Put16(&out, 0);
    return out;
}

bool BuildOemArchive(const std::string& dir, std::string* archive, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> paths;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        paths.push_back(it->path());
    }
    if (ec) {
        *error = dir + ": " + ec.message();
        return false;
    }
    // The walk's order is unspecified; sorting fixes it and puts a directory ahead of what it
    // holds.
    std::sort(paths.begin(), paths.end());
    ZipBuilder zip;
    zip.AddDir("oem/");
    for (const fs::path& path : paths) {
        // Lexically: fs::relative would follow a link to where it points.
        const std::string name = "oem/" + path.lexically_relative(dir).generic_string();
        struct stat st {};
        // lstat looks at the link itself, where stat would report its target.
        if (lstat(path.c_str(), &st) != 0) {
            *error = path.string() + ": cannot be read";
            return false;
        }
        const uint32_t mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            zip.AddDir(name + "/", mode);
        } else if (S_ISLNK(st.st_mode)) {
            zip.AddLink(name, fs::read_symlink(path, ec).string());
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // An empty file sets the fail bit on bytes and not on in, so it passes here and is
            // stored with no data.
            if (!in) {
                *error = path.string() + ": cannot be read";
                return false;
            }
            zip.AddFile(name, bytes.str(), mode);
        } else {
            *error = path.string() + ": neither a file, a directory nor a link";
            return false;
        }
        // The walk ended without an error, so ec can only come from read_symlink; a name's length
        // must fit 16 bits.
        if (ec || name.size() > 0xffff) {
            *error = path.string() + ": cannot be stored";
            return false;
        }
    }
    *archive = zip.Finish();
    return true;
}

}  // namespace pkgtool

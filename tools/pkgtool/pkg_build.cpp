/*
 * Assembles a package file with the payload written first and the header last. BuildPackage skips
 * the header area of a temporary file and has each component appended, while a running end offset
 * and checksum pass from one to the next. The header can only be made afterwards, because it holds
 * that checksum and the offset and length each component turned out to have. A failure at any step
 * removes the temporary file and leaves an existing package as it was.
 */
#include "pkg_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "oem_zip.h"
#include "package/crc32_mpeg2.h"
#include "package/package_format.h"
#include "package/package_io.h"
#include "pkg_roles.h"
#include "platform/unique_fd.h"

namespace pkgtool {
namespace {

// Shifting out the lowest byte first gives the same file on any host byte order: 0x1000 is stored
// as 00 10 00 00.
void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool Fail(std::string* error, std::string what) {
    *error = std::move(what);
    return false;
}

// Where a component landed, counted from the first byte of the file and not of the payload.
// Element i of the vector belongs to component i of the manifest.
struct Placed {
    uint32_t offset;
    uint32_t length;
};

bool AppendBytes(int out, const Component& c, const std::string& bytes, uint64_t* end,
                 uint32_t* crc, Placed* placed, std::string* error) {
    // The sum is 64-bit, so it cannot wrap before the test. From an end of 4294963200, 4095 more
    // bytes still fit and 4096 do not.
    if (*end + bytes.size() > std::numeric_limits<uint32_t>::max())
        return Fail(error,
                    "the payload passes 4 GiB at " + c.file + ": offsets and lengths are 32-bit");
    if (upd::WriteAll(out, bytes.data(), bytes.size()) != 0) return Fail(error, Errno("write"));
    *crc =
        UPDATE_Crc32Mpeg2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), *crc);
    *placed = {static_cast<uint32_t>(*end), static_cast<uint32_t>(bytes.size())};
    *end += bytes.size();
    return true;
}

// Appends one component file to the payload, folding it into the checksum.
// The OEM archive may be given as the directory it is made of.
bool AppendComponent(int out, const Component& c, uint64_t* end, uint32_t* crc, unsigned char* buf,
                     Placed* placed, std::string* error) {
    struct stat st {};
    // A path that cannot be examined falls through to the open below, which reports the reason
    // with the manifest line.
    if (::stat(c.file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const auto oem = ParsePosition("oem");
        if (!oem || c.position != *oem)
            return Fail(error, "line " + std::to_string(c.line) + ": " + c.file +
                                   " is a directory; only the oem component is built from one");
        std::string archive;
        if (!BuildOemArchive(c.file, &archive, error)) return false;
        return AppendBytes(out, c, archive, end, crc, placed, error);
    }
    upd::UniqueFd in(::open(c.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Fail(error, Errno("line " + std::to_string(c.line) + ": " + c.file));
    // The length is known only at the end of the file, as the distance from here; an empty file
    // gets length 0. Seeding each checksum step with the last result makes the chunks count as one
    // run of bytes.
    const uint64_t start = *end;
    for (;;) {
        const ssize_t got = upd::ReadSome(in.get(), buf, UPDATE_PKG_BUF_SIZE);
        if (got < 0) return Fail(error, Errno("read " + c.file));
        if (got == 0) break;
        if (*end + static_cast<uint64_t>(got) > std::numeric_limits<uint32_t>::max())
            return Fail(error, "the payload passes 4 GiB at " + c.file +
                                   ": offsets and lengths are 32-bit");
        if (upd::WriteAll(out, buf, static_cast<size_t>(got)) != 0)
            return Fail(error, Errno("write"));
        *crc = UPDATE_Crc32Mpeg2(buf, static_cast<size_t>(got), *crc);
        *end += static_cast<uint64_t>(got);
    }
    *placed = {static_cast<uint32_t>(start), static_cast<uint32_t>(*end - start)};
    return true;
}

// Expects a manifest whose count is set and whose texts and positions fit their fields, with one
// Placed for each component in the same order.
std::vector<unsigned char> Header(const Manifest& m, uint32_t crc,
                                  const std::vector<Placed>& placed) {
    // The zero fill leaves unused table slots with length 0, which EntryOfRole in the
    // customisation audit takes as not carried.
    std::vector<unsigned char> h(UPDATE_PKG_PAYLOAD_OFFSET, 0);
    const std::string crcText = m.crcText ? *m.crcText : std::to_string(crc);
    const std::string head = m.inner + "$" + m.field1 + "$" + m.publicVersion + "$" + crcText;
    std::memcpy(h.data() + UPDATE_PKG_HEAD_OFFSET, head.data(), head.size());
    std::string boards;
    for (const std::string& b : m.boards) boards += (boards.empty() ? "" : "$") + b;
    std::memcpy(h.data() + UPDATE_PKG_COMPAT_OFFSET, boards.data(), boards.size());
    PutLe32(h.data() + UPDATE_PKG_COUNT_OFFSET, *m.count);
    for (size_t i = 0; i < m.components.size(); ++i) {
        const Component& c = m.components[i];
        // The slot follows from the position, not from the manifest order: position 3 goes to the
        // fourth slot even when it is listed first.
        unsigned char* e = h.data() + UPDATE_PKG_TABLE_OFFSET + c.position * UPDATE_PKG_ENTRY_SIZE;
        std::memcpy(e + UPDATE_PKG_ENTRY_NAME_AT, c.name.data(), c.name.size());
        PutLe32(e + UPDATE_PKG_ENTRY_LENGTH_AT, placed[i].length);
        PutLe32(e + UPDATE_PKG_ENTRY_FILE_OFFSET_AT, placed[i].offset);
        PutLe32(e + UPDATE_PKG_ENTRY_FLASH_OFFSET_AT, c.flashOffset);
    }
    return h;
}

}  // namespace

bool BuildPackage(const Manifest& manifest, const std::string& outPath, BuildResult* result,
                  std::string* error) {
    const std::unique_ptr<unsigned char[]> buf = upd::AllocPkgBuffer();
    if (!buf) return Fail(error, "out of memory");
    // Staying in the target's directory keeps both names on one filesystem, which rename needs.
    const std::string tmpPath = outPath + ".partial";
    upd::UniqueFd out(::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return Fail(error, Errno(tmpPath));

    bool ok = ::lseek(out.get(), UPDATE_PKG_PAYLOAD_OFFSET, SEEK_SET) >= 0;
    if (!ok) *error = Errno("seek " + tmpPath);
    // Counts the header too. With the payload at 4096, components of 100 and 50 bytes start at
    // 4096 and 4196, and the end, 4246, is the size reported.
    uint64_t end = UPDATE_PKG_PAYLOAD_OFFSET;
    uint32_t crc = UPDATE_CRC32_INIT;
    std::vector<Placed> placed(manifest.components.size());
    for (size_t i = 0; ok && i < manifest.components.size(); ++i)
        ok = AppendComponent(out.get(), manifest.components[i], &end, &crc, buf.get(), &placed[i],
                             error);
    if (ok) {
        const std::vector<unsigned char> header = Header(manifest, crc, placed);
        ok = ::pwrite(out.get(), header.data(), header.size(), 0) ==
             static_cast<ssize_t>(header.size());
        if (!ok) *error = Errno("write header");
    }
    out.reset();
    if (ok && std::rename(tmpPath.c_str(), outPath.c_str()) != 0)
        ok = Fail(error, Errno("rename to " + outPath));
    if (!ok) {
        (void)std::remove(tmpPath.c_str());  // the reason is already in *error
        return false;
    }
    *result = {end, crc};
    return true;
}

}  // namespace pkgtool

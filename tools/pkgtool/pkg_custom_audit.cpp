/*
 * Checks that the customisation files in a package's OEM archive are what the device has stored.
 * AuditCustomisation reads and lists the archive, works out for each known file the bytes the
 * updater would extract, and compares them with the copy fetched through devsim. An archive that
 * cannot be used is a finding, kept in the audit's detail with a true return, whereas a failed
 * device read returns false with *error. ListOemEntries stands apart and only describes an
 * archive's entries as text.
 */
#include "pkg_custom_audit.h"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

#include "custom/custom_parts.h"
#include "custom/oem_archive.h"
#include "devsim_client.h"
#include "pkg_roles.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace pkgtool {
namespace {

// Bounds both an extracted archive entry and an unpacked tar, so a small compressed input cannot
// claim memory without limit.
constexpr size_t kMaxEntry = 64u << 20;
// Ends a search through links that point at each other. A file behind seven links is still found;
// behind eight it is not.
constexpr int kMaxLinkHops = 8;

std::optional<std::string> ReadPackageBytes(const std::string& path, const Entry& e,
                                            std::string* error) {
    const upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes(e.length, '\0');
    if (!fd || ::lseek(fd.get(), e.offset, SEEK_SET) < 0 ||
        upd::ReadFully(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(e.length)) {
        *error = "cannot read " + e.name + " from " + path;
        return std::nullopt;
    }
    return bytes;
}

// An unknown role, a position past the table and a zero length all give null. The pointer refers
// into info, so it lasts only as long as the entries there.
const Entry* EntryOfRole(const PackageInfo& info, const char* role) {
    const auto pos = ParsePosition(role);
    if (!pos || *pos >= info.entries.size() || info.entries[*pos].length == 0) return nullptr;
    return &info.entries[*pos];
}

// The bytes the updater finds at name after extraction, through links
// inside the archive; nullopt when it finds none.
std::optional<std::string> Content(const std::vector<upd::OemArchiveEntry>& entries,
                                   const std::string& archive, std::string name) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        // Searching from the back lets the last entry of a repeated name win, as a later
        // extraction replaces an earlier one.
        const auto it = std::find_if(entries.rbegin(), entries.rend(), [&](const auto& e) {
            return e.name == name && e.pszRefused == nullptr;
        });
        if (it == entries.rend() || it->bDir) return std::nullopt;
        if (!it->bLink) {
            std::string bytes;
            if (!upd::ReadOemArchiveEntry(archive, *it, kMaxEntry, &bytes)) return std::nullopt;
            return bytes;
        }
        // The target is relative to the link's directory: "oem/res.zip" pointing to "b.zip"
        // becomes "oem/b.zip". Without a slash, npos + 1 wraps to 0 and the target stands alone.
        name = name.substr(0, name.rfind('/') + 1) + it->target;
    }
    return std::nullopt;
}

// The member name of a gzip-compressed tar archive; nullopt when absent.
std::optional<std::string> TarMember(const std::string& gz, const std::string& name) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string tar;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    int rc = Z_OK;
    while (rc == Z_OK && tar.size() < kMaxEntry) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        tar.append(buf, sizeof buf - zs.avail_out);
    }
    (void)inflateEnd(&zs);  // only releases memory
    // A truncated or damaged stream, or one stopped by the size limit, has not reached its end
    // mark and counts as having no such member.
    if (rc != Z_STREAM_END) return std::nullopt;
    for (size_t at = 0; at + 512 <= tar.size();) {
        const std::string_view header(tar.data() + at, 512);
        // The name field is 100 bytes and has no terminator when full, hence the cap.
        const std::string member(
            header.substr(0, header.find('\0') < 100 ? header.find('\0') : 100));
        if (member.empty()) break;
        // The size is octal text: "00000001750" is 1000 bytes. The copy gives strtoull a
        // terminated string.
        const uint64_t size =
            std::strtoull(std::string(header.substr(124, 12)).c_str(), nullptr, 8);
        at += 512;
        // The loop condition keeps at within the tar, so the subtraction cannot wrap, whereas
        // adding size to at could.
        if (size > tar.size() - at) return std::nullopt;
        // Type '0' or a zero byte marks a regular file; a directory or link of the same name is
        // passed over.
        if (member == name && (header[156] == '0' || header[156] == '\0')) {
            return tar.substr(at, size);
        }
        // Data is padded to whole 512-byte blocks, so 1000 bytes advance by 1024.
        at += (size + 511) / 512 * 512;
    }
    return std::nullopt;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        // Each line keeps its newline, so a missing final one counts as a difference. For "a\nb"
        // the second search finds nothing, and the minimum turns that into the end of the text.
        const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The device's identity lines take the archive's place; the rest is the archive's.
bool ManuInfoMatches(const std::string& archive, const std::string& kept) {
    const auto want = Lines(archive), got = Lines(kept);
    if (want.size() != got.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
        // The archive's line decides whether a position is exempt; the device may hold any text
        // there.
        if (upd::ManuIdentityIndex(want[i]) < 0 && want[i] != got[i]) return false;
    }
    return true;
}

}  // namespace

bool ListOemEntries(const std::string& archive, std::vector<std::string>* lines,
                    std::string* error) {
    std::vector<upd::OemArchiveEntry> entries;
    const char* why = nullptr;
    if (upd::ListOemArchiveBytes(archive, &entries, &why) != 0) {
        *error = std::string("the OEM archive cannot be read: ") + why;
        return false;
    }
    for (const upd::OemArchiveEntry& e : entries) {
        std::string line = e.name + "  ";
        line += e.bLink  ? "-> " + e.target
                : e.bDir ? "directory"
                         : std::to_string(e.ullSize) + " bytes";
        if (e.pszRefused != nullptr) line += std::string("  refused: ") + e.pszRefused;
        lines->push_back(line);
    }
    return true;
}

bool ReadOemArchive(const std::string& path, const PackageInfo& info, std::string* archive,
                    std::string* error) {
    archive->clear();
    const Entry* e = EntryOfRole(info, "oem");
    // Success with an empty archive tells the caller that the package carries none.
    if (e == nullptr) return true;
    if (!e->problem.empty()) {
        *error = "the OEM archive entry: " + e->problem;
        return false;
    }
    auto bytes = ReadPackageBytes(path, *e, error);
    if (!bytes) return false;
    *archive = std::move(*bytes);
    return true;
}

bool AuditCustomisation(const std::string& package, const PackageInfo& info,
                        const std::string& devsim, const std::string& state, CustomAudit* audit,
                        std::string* error) {
    *audit = CustomAudit{};
    std::string archive;
    // The reason goes to detail instead of *error, and carried must be set because both report
    // printers leave out the customisation otherwise.
    if (!ReadOemArchive(package, info, &archive, &audit->detail)) {
        audit->carried = true;
        return true;
    }
    if (archive.empty()) return true;
    audit->carried = true;
    std::vector<upd::OemArchiveEntry> entries;
    const char* why = nullptr;
    if (upd::ListOemArchiveBytes(archive, &entries, &why) != 0) {
        audit->detail = std::string("the OEM archive cannot be read: ") + why;
        return true;
    }
    // The updater leaves these in the archive.
    for (const upd::OemArchiveEntry& e : entries) {
        // One refused entry is enough to be listed as missing, even if it is none of the files
        // compared below.
        if (e.pszRefused != nullptr) audit->missing.push_back(e.name + " refused");
    }
    struct Stored {
        const char* file;  // in oem/
        const char* tool;  // and what the device keeps it as
        const char* keptAs;
    };
    constexpr Stored kStored[] = {
        {"manuinfo.txt",    "loadtools",  "ManuInfo"           },
        {"cfginfo.txt",     "loadtools",  "CfgInfo"            },
        {"bootlogo_non.gz", "flash_tool", "bootlogo_non.gz"    },
        {"res.zip",         "flash_tool", "res_compress.tar.gz"},
    };
    for (const Stored& s : kStored) {
        std::optional<std::string> want = Content(entries, archive, std::string("oem/") + s.file);
        // Without a logo of its own the archive leaves the package's logo sub-image stored.
        if (!want && std::string_view(s.file) == "bootlogo_non.gz") {
            if (const Entry* logo = EntryOfRole(info, "logo_non")) {
                want = ReadPackageBytes(package, *logo, error);
                if (!want) return false;
            }
        }
        // A file the archive does not bring places no demand on the device.
        if (!want) continue;
        std::optional<std::string> kept;
        if (!ReadKept(devsim, state, s.tool, s.keptAs, &kept, error)) return false;
        // The device keeps this file inside a compressed tar, so the member is taken out before
        // comparing. If that fails, the file is reported as not stored.
        if (kept && std::string_view(s.file) == "res.zip") kept = TarMember(*kept, s.file);
        bool same = false;
        if (kept && std::string_view(s.file) == "manuinfo.txt") {
            same = ManuInfoMatches(*want, *kept);
        } else if (kept) {
            same = *kept == *want;
        }
        if (!kept) {
            audit->missing.push_back(std::string(s.file) + " not stored");
        } else if (!same) {
            audit->missing.push_back(std::string(s.file) + " differs");
        }
    }
    return true;
}

}  // namespace pkgtool

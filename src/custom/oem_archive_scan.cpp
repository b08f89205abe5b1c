// Which entries of an OEM archive may be extracted: its central directory
// read without trusting a length, and each name and link target judged
// before unzip sees them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "custom/custom_parts.h"
#include "platform/unique_fd.h"

namespace {

constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;
constexpr size_t kMaxCentral = 16u << 20;  // far beyond any customisation archive
constexpr size_t kMaxTarget = 4096;        // PATH_MAX
constexpr unsigned kHostUnix = 3;

// Bytes of the archive at an offset: from a file or from memory.
class Source {
  public:
    // Neither constructor takes ownership: the descriptor, or the bytes behind the view, must
    // outlive the Source. fd_ stays -1 for memory, which is how Read tells the two apart.
    explicit Source(int fd, uint64_t ullSize) : fd_(fd), size_(ullSize) {}
    explicit Source(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}
    [[nodiscard]] uint64_t size() const { return size_; }
    // Exactly len bytes at off into out; false when they are not all there.
    [[nodiscard]] bool Read(uint64_t off, size_t len, std::string* out) const {
        // Testing off first keeps size_ - off from wrapping: with size_ 100 and off 90, a len of
        // 20 exceeds the 10 left and is refused before anything is allocated.
        if (off > size_ || len > size_ - off) return false;
        out->resize(len);
        if (fd_ < 0) {
            std::memcpy(out->data(), bytes_.data() + off, len);
            return true;
        }
        size_t done = 0;
        while (done < len) {
            const ssize_t n =
                pread(fd_, out->data() + done, len - done, static_cast<off_t>(off + done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

  private:
    int fd_ = -1;
    std::string_view bytes_;
    uint64_t size_;
};

// Low byte first: 0x50 0x4b gives 0x4b50. The unsigned char casts keep a byte of 0x80 or more from
// spreading sign bits; callers check the length beforehand.
uint32_t Le16(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
uint32_t Le32(std::string_view b, size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';  // unzip turns a DOS archive's backslashes into slashes
}

// The components of a name, empty ones (doubled or trailing separators) left out.
std::vector<std::string_view> Components(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < name.size()) {
        size_t j = i;
        while (j < name.size() && !IsSeparator(name[j])) ++j;
        if (j > i) parts.push_back(name.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Compares whole components, so "oem/../x" climbs while "oem/a..b" does not.
bool Climbs(std::string_view path) {
    const auto parts = Components(path);
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The bytes an entry stores, when they are at most ulMax; false when they
// cannot be read (encrypted, another method, damaged, too large).
bool EntryData(const Source& src, std::string_view central, size_t ulMax, std::string* target) {
    // Method and sizes come from the central record; the local header gives the lengths of its own
    // name and extra field, which may differ from the central ones and decide where the data
    // starts.
    const uint32_t flags = Le16(central, 8);
    const uint32_t method = Le16(central, 10);
    const uint32_t csize = Le32(central, 20);
    const uint32_t usize = Le32(central, 24);
    if ((flags & 1) != 0 || usize > ulMax || (method == 0 && csize != usize)) return false;
    std::string local;
    const uint64_t off = Le32(central, 42);
    if (!src.Read(off, kLocalSize, &local) || Le32(local, 0) != kLocalSig) return false;
    // With off 100, an 8-byte name and a 4-byte extra field, the data starts at 100 + 30 + 8 + 4 =
    // 142; the 64-bit sum cannot wrap.
    const uint64_t data = off + kLocalSize + Le16(local, 26) + Le16(local, 28);
    std::string raw;
    if (!src.Read(data, csize, &raw)) return false;
    if (method == 0) {
        *target = std::move(raw);
        return true;
    }
    if (method != 8) return false;
    z_stream zs{};
    // Negative window bits select raw deflate: a zip entry has no zlib header or checksum around
    // its data.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    target->assign(usize, '\0');
    // An empty buffer is no output room at all for inflate.
    Bytef spare = 0;
    zs.next_in = reinterpret_cast<Bytef*>(raw.data());
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = usize > 0 ? reinterpret_cast<Bytef*>(target->data()) : &spare;
    zs.avail_out = static_cast<uInt>(target->size());
    const int rc = inflate(&zs, Z_FINISH);
    // Accepts only a stream that ends exactly at the declared size: a longer one runs out of room
    // before Z_STREAM_END, a shorter one leaves avail_out above 0.
    const bool ok = rc == Z_STREAM_END && zs.avail_out == 0 && zs.total_out == usize;
    (void)inflateEnd(&zs);  // nothing left to release that could fail
    return ok;
}

// Why the entry must stay in the archive, or nullptr.
const char* Judge(const Source& src, std::string_view central, std::string_view name,
                  std::string_view top, upd::OemArchiveEntry* pEntry) {
    // An archive made on Unix keeps the file mode in the upper 16 bits of the external attributes:
    // 0xa1ff0000 gives 0xa1ff, whose type bits 0xa000 mean a symbolic link.
    const uint32_t mode = Le32(central, 38) >> 16;
    pEntry->bLink = (Le16(central, 4) >> 8) == kHostUnix && (mode & S_IFMT) == S_IFLNK;
    pEntry->bDir = !name.empty() && IsSeparator(name.back());
    if (pEntry->bLink && !EntryData(src, central, kMaxTarget, &pEntry->target)) {
        pEntry->target.clear();
        // Reports the unreadable target only when the name passes these tests; otherwise the name
        // checks below give the reason, so the entry is refused either way.
        if (!name.empty() && !IsSeparator(name[0]) && !Climbs(name)) {
            return "a link whose target cannot be read";
        }
    }
    if (name.empty()) return "an empty name";
    if (IsSeparator(name[0])) return "an absolute path";
    if (Climbs(name)) return "a \"..\" component";
    const auto parts = Components(name);
    // Compares the whole first component, so "oemx/a" is outside. Past this check, fewer than two
    // components means the name is oem itself, accepted only as a directory.
    if (parts.empty() || parts[0] != top) return "outside oem/";
    if (parts.size() < 2 && pEntry->bLink) return "a link in place of oem/";
    if (parts.size() < 2 && !pEntry->bDir) return "a file in place of oem/";
    if (!pEntry->bLink) return nullptr;
    const std::string& target = pEntry->target;
    // Any ".." refuses the target, even one that would stay inside, as in "a/../b". A NUL is
    // refused because a C path would end there and differ from the text judged.
    if (target.empty() || IsSeparator(target[0]) || Climbs(target) ||
        target.find('\0') != std::string::npos) {
        return "a link pointing out of oem/";
    }
    return nullptr;
}

int Scan(const Source& src, std::string_view top, std::vector<upd::OemArchiveEntry>* pEntries,
         const char** ppszWhy) {
    *ppszWhy = "not a zip archive";
    if (src.size() < kEndSize) return -1;
    // The end record may be followed by a comment of up to 65535 bytes, so it starts within the
    // last 22 + 65535 = 65557 bytes.
    const uint64_t tail = std::min<uint64_t>(src.size(), kEndSize + kMaxComment);
    std::string end;
    if (!src.Read(src.size() - tail, static_cast<size_t>(tail), &end)) return -1;
    // Starts one past the last position where 22 bytes fit, as the loop steps back before it
    // compares. The loop also stops at 0 without a match, hence the repeated test after it.
    size_t at = end.size() - kEndSize + 1;
    do {
        --at;
    } while (at > 0 && Le32(end, at) != kEndSig);
    if (Le32(end, at) != kEndSig) return -1;
    const uint32_t count = Le16(end, at + 10);
    const uint32_t cdSize = Le32(end, at + 12);
    const uint32_t cdOff = Le32(end, at + 16);
    if (count == 0xffff || cdOff == 0xffffffff) {
        *ppszWhy = "a zip64 archive";
        return -1;
    }
    std::string central;
    *ppszWhy = "a broken central directory";
    if (cdSize > kMaxCentral || !src.Read(cdOff, cdSize, &central)) return -1;
    // pos never exceeds central.size(): it moves on only after both length checks below have
    // passed, so their subtractions cannot wrap.
    size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (central.size() - pos < kCentralSize || Le32(central, pos) != kCentralSig) return -1;
        const size_t nameLen = Le16(central, pos + 28);
        const size_t extra = nameLen + Le16(central, pos + 30) + Le16(central, pos + 32);
        if (central.size() - pos - kCentralSize < extra) return -1;
        const std::string_view header = std::string_view(central).substr(pos, kCentralSize);
        const std::string_view name = std::string_view(central).substr(pos + kCentralSize, nameLen);
        if (HasControl(name)) {
            // unzip cannot be told to leave such a name out
            *ppszWhy = "an entry name with control characters";
            return -1;
        }
        upd::OemArchiveEntry entry;
        entry.name = name;
        entry.ullSize = Le32(header, 24);
        entry.ullCentral = cdOff + pos;
        entry.pszRefused = Judge(src, header, name, top, &entry);
        // Refused entries are listed too, with their reason. After a -1 the vector can still hold
        // the entries read before the broken record.
        pEntries->push_back(std::move(entry));
        pos += kCentralSize + extra;
    }
    *ppszWhy = nullptr;
    return 0;
}

}  // namespace

namespace upd {

int ListOemArchive(const char* pszZip, std::vector<OemArchiveEntry>* pEntries,
                   const char** ppszWhy) {
    const UniqueFd fd(open(pszZip, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *ppszWhy = "not readable";
        return -1;
    }
    return Scan(Source(fd.get(), static_cast<uint64_t>(st.st_size)), "oem", pEntries, ppszWhy);
}

int ListOemArchiveBytes(std::string_view bytes, std::vector<OemArchiveEntry>* pEntries,
                        const char** ppszWhy) {
    return Scan(Source(bytes), "oem", pEntries, ppszWhy);
}

// The entry must come from a listing of the same bytes, since its ullCentral is used as an offset
// into them. pszRefused is not looked at here; that is left to the caller.
bool ReadOemArchiveEntry(std::string_view bytes, const OemArchiveEntry& entry, size_t ulMax,
                         std::string* pOut) {
    const Source src(bytes);
    std::string header;
    return src.Read(entry.ullCentral, kCentralSize, &header) && Le32(header, 0) == kCentralSig &&
           EntryData(src, header, ulMax, pOut);
}

}  // namespace upd

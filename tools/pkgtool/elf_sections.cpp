#include "elf_sections.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace pkgtool {
namespace {

// Where the fields read here lie in the headers of one ELF class.
struct ClassLayout {
    size_t word;  // addresses, offsets and sizes
    size_t shdrSize;
    size_t eShoff, eShentsize, eShnum, eShstrndx;
    size_t shName, shType, shOffset, shSize, shLink;
};

constexpr ClassLayout kElf32{4,
                             sizeof(Elf32_Shdr),
                             offsetof(Elf32_Ehdr, e_shoff),
                             offsetof(Elf32_Ehdr, e_shentsize),
                             offsetof(Elf32_Ehdr, e_shnum),
                             offsetof(Elf32_Ehdr, e_shstrndx),
                             offsetof(Elf32_Shdr, sh_name),
                             offsetof(Elf32_Shdr, sh_type),
                             offsetof(Elf32_Shdr, sh_offset),
                             offsetof(Elf32_Shdr, sh_size),
                             offsetof(Elf32_Shdr, sh_link)};
constexpr ClassLayout kElf64{8,
                             sizeof(Elf64_Shdr),
                             offsetof(Elf64_Ehdr, e_shoff),
                             offsetof(Elf64_Ehdr, e_shentsize),
                             offsetof(Elf64_Ehdr, e_shnum),
                             offsetof(Elf64_Ehdr, e_shstrndx),
                             offsetof(Elf64_Shdr, sh_name),
                             offsetof(Elf64_Shdr, sh_type),
                             offsetof(Elf64_Shdr, sh_offset),
                             offsetof(Elf64_Shdr, sh_size),
                             offsetof(Elf64_Shdr, sh_link)};

// A file of one class and byte order, read at absolute offsets; every read
// is checked against the file's size, so a damaged table reads as unsound
// rather than past the end.
class ElfFile {
  public:
    ElfFile(int fd, uint64_t size, const ClassLayout& layout, bool bigEndian)
        : fd_(fd), size_(size), layout_(layout), big_(bigEndian) {}

    [[nodiscard]] bool Read(uint64_t offset, void* buf, size_t n) const {
        if (offset > size_ || n > size_ - offset) return false;
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
        return upd::ReadFully(fd_, buf, n) == static_cast<ssize_t>(n);
    }

    // An unsigned field of width bytes at offset, in the file's byte order.
    [[nodiscard]] std::optional<uint64_t> Field(uint64_t offset, size_t width) const {
        std::array<unsigned char, 8> b{};
        if (width > b.size() || !Read(offset, b.data(), width)) return std::nullopt;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | b[big_ ? i : width - 1 - i];
        return v;
    }

    [[nodiscard]] const ClassLayout& layout() const { return layout_; }

  private:
    int fd_;
    uint64_t size_;
    const ClassLayout& layout_;
    bool big_;
};

struct Section {
    uint64_t name = 0;  // offset into the section name table
    uint64_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t link = 0;
};

struct SectionTable {
    uint64_t offset = 0;
    uint64_t entrySize = 0;
};

std::optional<Section> ReadSection(const ElfFile& f, SectionTable table, uint64_t index) {
    const ClassLayout& l = f.layout();
    const uint64_t at = table.offset + index * table.entrySize;
    const auto name = f.Field(at + l.shName, 4);
    const auto type = f.Field(at + l.shType, 4);
    const auto offset = f.Field(at + l.shOffset, l.word);
    const auto size = f.Field(at + l.shSize, l.word);
    const auto link = f.Field(at + l.shLink, 4);
    if (!name || !type || !offset || !size || !link) return std::nullopt;
    return Section{*name, *type, *offset, *size, *link};
}

// A section table longer than this is damage, not an executable.
constexpr uint64_t kMaxSections = 1u << 20;
constexpr std::string_view kDebugPrefixes[] = {".debug_", ".zdebug_"};
constexpr size_t kLongestPrefix = 8;

bool IsDebugName(std::string_view name) {
    return std::any_of(std::begin(kDebugPrefixes), std::end(kDebugPrefixes),
                       [&](std::string_view p) { return name.starts_with(p); });
}

}  // namespace

std::optional<ElfDebugSections> ReadElfDebugSections(const std::string& path) {
    // Non-blocking: a FIFO named as the updater must not stall the tool.
    upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::array<unsigned char, EI_NIDENT> ident{};
    if (upd::ReadFully(fd.get(), ident.data(), ident.size()) != EI_NIDENT ||
        std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0) {
        return std::nullopt;
    }
    const unsigned char cls = ident[EI_CLASS], data = ident[EI_DATA];
    if ((cls != ELFCLASS32 && cls != ELFCLASS64) || (data != ELFDATA2LSB && data != ELFDATA2MSB)) {
        return std::nullopt;
    }
    const ClassLayout& l = cls == ELFCLASS64 ? kElf64 : kElf32;
    const ElfFile f(fd.get(), static_cast<uint64_t>(st.st_size), l, data == ELFDATA2MSB);
    const auto shoff = f.Field(l.eShoff, l.word);
    const auto entsize = f.Field(l.eShentsize, 2);
    auto shnum = f.Field(l.eShnum, 2);
    auto shstrndx = f.Field(l.eShstrndx, 2);
    if (!shoff || !entsize || !shnum || !shstrndx) return std::nullopt;
    ElfDebugSections found;
    if (*shoff == 0) return found;  // no section table, so no debug sections
    if (*entsize < l.shdrSize) return std::nullopt;
    const SectionTable table{*shoff, *entsize};
    // Extended numbering: a count or a name table index that 16 bits do not
    // hold lies in section 0.
    if (*shnum == 0 || *shstrndx == SHN_XINDEX) {
        const auto first = ReadSection(f, table, 0);
        if (!first) return std::nullopt;
        if (*shnum == 0) shnum = first->size;
        if (*shstrndx == SHN_XINDEX) shstrndx = first->link;
    }
    if (*shnum > kMaxSections || *shstrndx >= *shnum) return std::nullopt;
    // A file cut inside its section table is damaged, whatever fields are left.
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (table.offset > fileSize || *shnum * table.entrySize > fileSize - table.offset) {
        return std::nullopt;
    }
    const auto names = ReadSection(f, table, *shstrndx);
    if (!names) return std::nullopt;
    for (uint64_t i = 0; i < *shnum; ++i) {
        const auto s = ReadSection(f, table, i);
        if (!s) return std::nullopt;
        // SHT_NOBITS: a section that occupies no bytes of the file.
        if (s->type == SHT_NOBITS || s->name >= names->size) continue;
        std::array<char, kLongestPrefix> name{};
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(name.size(), names->size - s->name));
        if (!f.Read(names->offset + s->name, name.data(), n)) return std::nullopt;
        if (!IsDebugName(std::string_view(name.data(), strnlen(name.data(), n)))) continue;
        ++found.count;
        found.bytes += s->size;
    }
    return found;
}

}  // namespace pkgtool

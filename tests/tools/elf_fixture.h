/*
 * Assembles an ELF image in one buffer, field by field. Build first collects the section names,
 * because their total length decides where the section table starts, then sizes the buffer and
 * writes header, names and table. The class and byte order chosen in the constructor steer the
 * field offsets, widths and byte positions, so one path serves the four layouts. The sections a
 * caller lists exist only as table entries: their sizes are claims with no contents behind them.
 */
#pragma once
// Small ELF files built byte by byte: a header and a section table with the
// names asked for, in either class and byte order, so that the reader is
// tried on the 32-bit ARM and big-endian layouts the workstation does not
// build.

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace upd::test {

struct ElfSectionSpec {
    std::string name;
    uint32_t type = SHT_PROGBITS;
    uint64_t size = 0;
};

class ElfBuilder {
  public:
    ElfBuilder(bool is64, bool bigEndian) : is64_(is64), big_(bigEndian) {}

    // Header, the name table, then section 0 (empty), the given sections and
    // the name table's own section, which e_shstrndx names.
    [[nodiscard]] std::vector<unsigned char> Build(const std::vector<ElfSectionSpec>& specs) {
        const size_t ehdr = is64_ ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
        const size_t shdr = is64_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
        // Byte 0 is the empty name that section 0 refers to, so the first given name starts at 1.
        std::string names(1, '\0');
        std::vector<size_t> nameAt;
        for (const ElfSectionSpec& s : specs) {
            nameAt.push_back(names.size());
            names += s.name + '\0';
        }
        const size_t shstrtabName = names.size();
        names += std::string(".shstrtab") + '\0';
        const size_t shoff = ehdr + names.size();
        const size_t count = specs.size() + 2;
        // Zero filling also makes section 0 and leaves the fields not set below at zero. A second
        // Build starts afresh because assign replaces the old bytes.
        out_.assign(shoff + count * shdr, 0);
        const unsigned char ident[] = {ELFMAG0,
                                       ELFMAG1,
                                       ELFMAG2,
                                       ELFMAG3,
                                       static_cast<unsigned char>(is64_ ? ELFCLASS64 : ELFCLASS32),
                                       static_cast<unsigned char>(big_ ? ELFDATA2MSB : ELFDATA2LSB),
                                       EV_CURRENT};
        std::copy(std::begin(ident), std::end(ident), out_.begin());
        Put(is64_ ? offsetof(Elf64_Ehdr, e_type) : offsetof(Elf32_Ehdr, e_type), 2, ET_EXEC);
        Put(is64_ ? offsetof(Elf64_Ehdr, e_shoff) : offsetof(Elf32_Ehdr, e_shoff), Word(), shoff);
        Put(is64_ ? offsetof(Elf64_Ehdr, e_shentsize) : offsetof(Elf32_Ehdr, e_shentsize), 2, shdr);
        Put(is64_ ? offsetof(Elf64_Ehdr, e_shnum) : offsetof(Elf32_Ehdr, e_shnum), 2, count);
        // The name table is the last entry: one given section makes three entries and index 2.
        Put(is64_ ? offsetof(Elf64_Ehdr, e_shstrndx) : offsetof(Elf32_Ehdr, e_shstrndx), 2,
            count - 1);
        std::copy(names.begin(), names.end(), out_.begin() + static_cast<std::ptrdiff_t>(ehdr));
        for (size_t i = 0; i < specs.size(); ++i) {
            Section(shoff + (i + 1) * shdr, nameAt[i], specs[i].type, 0, specs[i].size);
        }
        Section(shoff + (count - 1) * shdr, shstrtabName, SHT_STRTAB, ehdr, names.size());
        return out_;
    }

  private:
    // Offset and size fields grow with the class, while a section's name and type stay at 4 bytes.
    [[nodiscard]] size_t Word() const { return is64_ ? 8 : 4; }

    void Put(size_t at, size_t width, uint64_t value) {
        for (size_t i = 0; i < width; ++i) {
            // The low byte comes first in little-endian order and last in big-endian: 0x0102 in
            // two bytes at 16 puts 0x02 at 17 when big_ is set.
            out_[at + (big_ ? width - 1 - i : i)] = static_cast<unsigned char>(value >> (8 * i));
        }
    }

    void Section(size_t at, size_t name, uint32_t type, uint64_t offset, uint64_t size) {
        Put(at + (is64_ ? offsetof(Elf64_Shdr, sh_name) : offsetof(Elf32_Shdr, sh_name)), 4, name);
        Put(at + (is64_ ? offsetof(Elf64_Shdr, sh_type) : offsetof(Elf32_Shdr, sh_type)), 4, type);
        Put(at + (is64_ ? offsetof(Elf64_Shdr, sh_offset) : offsetof(Elf32_Shdr, sh_offset)),
            Word(), offset);
        Put(at + (is64_ ? offsetof(Elf64_Shdr, sh_size) : offsetof(Elf32_Shdr, sh_size)), Word(),
            size);
    }

    bool is64_;
    bool big_;
    std::vector<unsigned char> out_;
};

}  // namespace upd::test

#include "platform/process_image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace upd {

int ReadSelfExe(char* pszPath, size_t ulSize) {
    if (ulSize == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const ssize_t n = ::readlink("/proc/self/exe", pszPath, ulSize);
    if (n < 0) return -1;
    // readlink does not say whether it cut the target: a full buffer may have.
    if (static_cast<size_t>(n) >= ulSize) {
        pszPath[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    pszPath[n] = '\0';
    return 0;
}

namespace {

// The part of an ELF header that tells what a program runs on; the same
// offsets in both classes.
struct ElfIdent {
    unsigned char e_ident[EI_NIDENT];
    uint16_t e_type;
    uint16_t e_machine;
};
static_assert(offsetof(Elf64_Ehdr, e_machine) == offsetof(ElfIdent, e_machine));
static_assert(offsetof(Elf32_Ehdr, e_machine) == offsetof(ElfIdent, e_machine));

bool ReadElfIdent(const char* pszPath, ElfIdent* pstIdent) {
    const UniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ReadFully(fd.get(), pstIdent, sizeof *pstIdent) ==
               static_cast<ssize_t>(sizeof *pstIdent) &&
           std::memcmp(pstIdent->e_ident, ELFMAG, SELFMAG) == 0;
}

}  // namespace

bool IsProgramForThisMachine(const char* pszPath) {
    ElfIdent stSelf{};
    ElfIdent stOther{};
    if (!ReadElfIdent("/proc/self/exe", &stSelf) || !ReadElfIdent(pszPath, &stOther)) return false;
    // The header's numbers are in its own byte order, as the running one's.
    return stOther.e_ident[EI_CLASS] == stSelf.e_ident[EI_CLASS] &&
           stOther.e_ident[EI_DATA] == stSelf.e_ident[EI_DATA] &&
           stOther.e_machine == stSelf.e_machine &&
           (stOther.e_type == ET_EXEC || stOther.e_type == ET_DYN);
}

int ReplaceImage(const char* pszPath, char* const argv[]) {
    // Whatever waits in the output buffers would otherwise be lost.
    (void)std::fflush(nullptr);
    return ::execv(pszPath, argv);
}

}  // namespace upd

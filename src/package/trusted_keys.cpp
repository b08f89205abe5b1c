// The signature file and the trusted key directory: outside or device
// files, read only as small regular files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "package/package_sig.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace upd {
namespace {

// More keys than this are a mistake, not a key set.
constexpr size_t kMaxKeyFiles = 64;
constexpr std::string_view kKeySuffix = ".pem";

// closedir also closes the descriptor that fdopendir took over.
struct DirClose {
    void operator()(DIR* d) const { (void)closedir(d); }  // only read
};

// "a.pem" counts; ".pem" is too short and ".a.pem" is hidden.
bool IsKeyName(std::string_view name) {
    return name.size() > kKeySuffix.size() && name[0] != '.' && name.ends_with(kKeySuffix);
}

// The "*.pem" names in the directory open at iDirFd, sorted.
bool KeyNames(int iDirFd, std::vector<std::string>* pNames) {
    // A duplicate, because closedir will close the listed descriptor while the caller still opens
    // the key files through iDirFd. Both share one read position, so a second listing through the
    // same iDirFd would start where this one stopped.
    const int iListFd = ::dup(iDirFd);
    if (iListFd < 0) return false;
    const std::unique_ptr<DIR, DirClose> dir(::fdopendir(iListFd));
    // When fdopendir fails, the duplicate still belongs to this function, and UniqueFd closes it.
    if (!dir) {
        const UniqueFd owned(iListFd);
        return false;
    }
    // readdir returns null both at the end and on an error; errno, cleared beforehand, tells them
    // apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        if (IsKeyName(e->d_name)) pNames->emplace_back(e->d_name);
    }
    if (errno != 0) return false;
    // Directory order is arbitrary; sorting fixes the order in which keys are tried and which
    // files fall beyond the limit.
    std::sort(pNames->begin(), pNames->end());
    return true;
}

}  // namespace

// A relative pszPath is looked up from iDirFd. O_NOFOLLOW refuses a link in the last path
// component only. On failure *pBytes may hold partial data and must not be used.
bool ReadBoundedFile(int iDirFd, const char* pszPath, size_t ulMax,
                     std::vector<unsigned char>* pBytes, std::string* pWhy) {
    // Non-blocking, so that a FIFO put in a file's place cannot hold the run.
    const UniqueFd fd(
        ::openat(iDirFd, pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        *pWhy = errno == ELOOP ? "a link, not a file" : std::strerror(errno);
        return false;
    }
    // Asked of the open descriptor and not the path, so the file checked is the one then read,
    // even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *pWhy = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *pWhy = "not a regular file";
        return false;
    }
    const std::string tooLarge = "larger than " + std::to_string(ulMax) + " bytes";
    if (st.st_size > static_cast<off_t>(ulMax)) {
        *pWhy = tooLarge;
        return false;
    }
    // One byte more than allowed tells a file that grew since fstat.
    pBytes->assign(ulMax + 1, 0);
    const ssize_t got = ReadFully(fd.get(), pBytes->data(), pBytes->size());
    if (got < 0) {
        *pWhy = std::strerror(errno);
        return false;
    }
    // With ulMax 100 the buffer has 101 bytes: a read of 100 passes, one of 101 is refused.
    if (static_cast<size_t>(got) > ulMax) {
        *pWhy = tooLarge;
        return false;
    }
    // Drops the zero fill behind the bytes really read.
    pBytes->resize(static_cast<size_t>(got));
    return true;
}

bool ReadSignature(const char* pszPath, std::vector<unsigned char>* pSig, std::string* pWhy) {
    std::string why;
    if (!ReadBoundedFile(AT_FDCWD, pszPath, UPDATE_SIG_MAX_SIZE, pSig, &why)) {
        *pWhy = std::string("signature ") + pszPath + ": " + why;
        return false;
    }
    if (pSig->empty()) {
        *pWhy = std::string("signature ") + pszPath + ": empty";
        return false;
    }
    return true;
}

bool LoadPublicKeyFile(const char* pszPath, PublicKeys* pKeys, std::string* pWhy) {
    std::vector<unsigned char> pem;
    std::string why;
    if (!ReadBoundedFile(AT_FDCWD, pszPath, UPDATE_KEY_MAX_SIZE, &pem, &why) ||
        !pKeys->AddPem(pem, &why)) {
        *pWhy = std::string(pszPath) + ": " + why;
        return false;
    }
    return true;
}

// A missing directory or one without "*.pem" names gives kNoKey. One that cannot be opened or
// listed, or whose names yield no key, gives kBroken, so callers can tell a device without keys
// from one with damaged keys. A single bad file is noted in *pSkipped and the rest still load.
KeyDirState LoadKeyDir(const char* pszDir, PublicKeys* pKeys, std::vector<std::string>* pSkipped,
                       std::string* pWhy) {
    const UniqueFd dir(::open(pszDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT) return KeyDirState::kNoKey;
        *pWhy = std::string("cannot open ") + pszDir + ": " + std::strerror(errno);
        return KeyDirState::kBroken;
    }
    std::vector<std::string> names;
    if (!KeyNames(dir.get(), &names)) {
        *pWhy = std::string("cannot list ") + pszDir + ": " + std::strerror(errno);
        return KeyDirState::kBroken;
    }
    if (names.empty()) return KeyDirState::kNoKey;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = std::string(pszDir) + "/" + names[i];
        // Counts names, not loaded keys: index 64, the 65th sorted name, is skipped even when
        // earlier files were bad.
        if (i >= kMaxKeyFiles) {
            pSkipped->push_back(path + ": more than " + std::to_string(kMaxKeyFiles) + " keys");
            continue;
        }
        std::vector<unsigned char> pem;
        std::string why;
        // Opened relative to the directory already listed; path serves only the messages.
        if (!ReadBoundedFile(dir.get(), names[i].c_str(), UPDATE_KEY_MAX_SIZE, &pem, &why) ||
            !pKeys->AddPem(pem, &why)) {
            pSkipped->push_back(path + ": " + why);
        }
    }
    // Looks at the whole set, so keys that *pKeys held before the call count too.
    if (pKeys->empty()) {
        *pWhy = std::string("no usable key in ") + pszDir;
        return KeyDirState::kBroken;
    }
    return KeyDirState::kKeys;
}

}  // namespace upd

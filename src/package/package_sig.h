#pragma once
// Authenticity of a file: an ECDSA P-256 signature over the SHA-256 of the
// whole file, kept as DER in a file of its own beside it, as
// "openssl dgst -sha256 -sign KEY.pem -out FILE.sig FILE" writes it.  The
// trusted public keys are PEM files.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#define UPDATE_SIG_SUFFIX ".sig"

// A DER P-256 signature takes at most 72 bytes; anything near this bound
// is refused unparsed.
constexpr size_t UPDATE_SIG_MAX_SIZE = 1024;
// A PEM public key takes some 180 bytes.
constexpr size_t UPDATE_KEY_MAX_SIZE = 16384;
constexpr size_t UPDATE_SHA256_LEN = 32;

namespace upd {

using Sha256Digest = unsigned char[UPDATE_SHA256_LEN];

// The SHA-256 of the whole file at pszPath, streamed through one package
// buffer.  false with *pWhy on a failure.
[[nodiscard]] bool Sha256File(const char* pszPath, Sha256Digest digest, std::string* pWhy);

// Reads the signature file pszPath as bytes: a regular file of 1 to
// UPDATE_SIG_MAX_SIZE bytes.  false with *pWhy otherwise.
[[nodiscard]] bool ReadSignature(const char* pszPath, std::vector<unsigned char>* pSig,
                                 std::string* pWhy);

// Reads a small regular file (no link followed, nothing but a regular
// file opened) of at most ulMax bytes, relative to iDirFd (AT_FDCWD for a
// path).  false with *pWhy otherwise.
[[nodiscard]] bool ReadBoundedFile(int iDirFd, const char* pszPath, size_t ulMax,
                                   std::vector<unsigned char>* pBytes, std::string* pWhy);

// A set of trusted P-256 public keys.
class PublicKeys {
  public:
    PublicKeys();
    ~PublicKeys();
    PublicKeys(PublicKeys&&) noexcept;
    PublicKeys& operator=(PublicKeys&&) noexcept;

    // Adds the key of a PEM text; false with *pWhy when the text holds no
    // P-256 public key.
    [[nodiscard]] bool AddPem(const std::vector<unsigned char>& pem, std::string* pWhy);
    [[nodiscard]] size_t size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }
    // True when one of the keys made sig over digest.
    [[nodiscard]] bool Verifies(const Sha256Digest digest,
                                const std::vector<unsigned char>& sig) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Loads one PEM public key file into *pKeys.  false with *pWhy.
[[nodiscard]] bool LoadPublicKeyFile(const char* pszPath, PublicKeys* pKeys, std::string* pWhy);

// What a key directory holds.
enum class KeyDirState {
    kNoKey,   // missing, or no "*.pem" entry in it
    kKeys,    // at least one usable key (*pKeys)
    kBroken,  // unreadable, or "*.pem" entries none of which is a usable key
};

// Loads the "*.pem" files of pszDir: regular files only (links and
// directories are not keys), each of at most UPDATE_KEY_MAX_SIZE bytes.
// Entries that are passed over are described in *pSkipped; *pWhy says
// why the directory is kBroken.
[[nodiscard]] KeyDirState LoadKeyDir(const char* pszDir, PublicKeys* pKeys,
                                     std::vector<std::string>* pSkipped, std::string* pWhy);

// Verifies the signature file pszSigFile of pszFile against pKeys.  false
// with *pWhy when the signature cannot be read or no key made it.
[[nodiscard]] bool VerifyFileSignature(const char* pszFile, const char* pszSigFile,
                                       const PublicKeys& keys, std::string* pWhy);

}  // namespace upd

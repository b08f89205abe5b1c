// The hash, the key set and the signature check, through libcrypto.

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "package/package_format.h"
#include "package/package_io.h"
#include "package/package_sig.h"
#include "platform/unique_fd.h"

namespace upd {
namespace {

// The group name libcrypto reports for P-256, matched exactly by IsP256.
constexpr std::string_view kCurve = "prime256v1";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { (void)BIO_free(p); }  // a memory BIO only
};

// The type is tested first because the group name is an EC parameter; a key that is not EC, or
// whose group cannot be read, is refused.
bool IsP256(EVP_PKEY* pkey) {
    if (EVP_PKEY_is_a(pkey, "EC") != 1) return false;
    char szGroup[32] = {};
    size_t ulLen = 0;
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, szGroup, sizeof szGroup,
                                       &ulLen) != 1)
        return false;
    return std::string_view(szGroup, ulLen) == kCurve;
}

}  // namespace

// Defined here because it holds libcrypto keys; the constructor, destructor and moves follow it
// since they need the complete type.
struct PublicKeys::Impl {
    std::vector<Pkey> keys;
};

PublicKeys::PublicKeys() : impl_(std::make_unique<Impl>()) {}
PublicKeys::~PublicKeys() = default;
// A move leaves the source without its Impl, so size, AddPem and Verifies must not be called on it
// until it is assigned a new set.
PublicKeys::PublicKeys(PublicKeys&&) noexcept = default;
PublicKeys& PublicKeys::operator=(PublicKeys&&) noexcept = default;

size_t PublicKeys::size() const {
    return impl_->keys.size();
}

// Takes the first public key block in pem and ignores what follows it. The key joins the set after
// both checks pass, so a refusal leaves the set as it was.
bool PublicKeys::AddPem(const std::vector<unsigned char>& pem, std::string* pWhy) {
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A failed parse leaves entries in the thread's libcrypto error queue, where a later call's
    // error check could mistake them for its own.
    ERR_clear_error();
    if (!key) {
        *pWhy = "no PEM public key in it";
        return false;
    }
    if (!IsP256(key.get())) {
        *pWhy = "not an EC P-256 key";
        return false;
    }
    impl_->keys.push_back(std::move(key));
    return true;
}

// Tries the keys in order until one accepts; an empty set accepts nothing. The digest is already
// the SHA-256 of the data and is not hashed again here.
bool PublicKeys::Verifies(const Sha256Digest digest, const std::vector<unsigned char>& sig) const {
    for (const Pkey& key : impl_->keys) {
        const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        // Compared with 1 because EVP_PKEY_verify returns 0 for a mismatch and may return a
        // negative value for other errors, which a plain truth test would take as success.
        const bool bGood =
            ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest, UPDATE_SHA256_LEN) == 1;
        ERR_clear_error();
        if (bGood) return true;
    }
    return false;
}

// Hashes the file piece by piece, so memory use does not grow with its size. The digest may be
// used only after true.
bool Sha256File(const char* pszPath, Sha256Digest digest, std::string* pWhy) {
    const UniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        *pWhy = std::string("cannot open ") + pszPath + ": " + std::strerror(errno);
        return false;
    }
    const std::unique_ptr<unsigned char[]> buf = AllocPkgBuffer();
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!buf || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        *pWhy = "out of memory";
        return false;
    }
    // Read once from start to end.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only
    for (;;) {
        // A short read is fine, since the hash does not depend on how the data is cut; 0 means the
        // end of the file.
        const ssize_t got = ReadSome(fd.get(), buf.get(), UPDATE_PKG_BUF_SIZE);
        if (got < 0) {
            *pWhy = std::string("cannot read ") + pszPath + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(got)) != 1) {
            *pWhy = "hash failed";
            return false;
        }
    }
    unsigned int uLen = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &uLen) != 1 || uLen != UPDATE_SHA256_LEN) {
        *pWhy = "hash failed";
        return false;
    }
    return true;
}

// The small signature file is read first, so a missing or empty one fails before the whole package
// is hashed.
bool VerifyFileSignature(const char* pszFile, const char* pszSigFile, const PublicKeys& keys,
                         std::string* pWhy) {
    std::vector<unsigned char> sig;
    if (!ReadSignature(pszSigFile, &sig, pWhy)) return false;
    Sha256Digest digest;
    if (!Sha256File(pszFile, digest, pWhy)) return false;
    if (!keys.Verifies(digest, sig)) {
        *pWhy = std::string(pszSigFile) + " is not a signature of " + pszFile + " by a trusted key";
        return false;
    }
    return true;
}

}  // namespace upd

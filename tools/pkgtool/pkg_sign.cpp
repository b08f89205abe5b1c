/*
 * Signs the SHA-256 digest of a file with a PEM private key and writes the signature to a file of
 * its own. SignFile loads the key, puts its public half into the updater's key set, hashes the
 * file, signs the digest and checks the result with that set; only then does WriteWhole replace
 * the signature file. A failure before that step leaves an existing signature untouched. The
 * OpenSSL objects are held by unique_ptr with the deleters below, so every early return frees
 * them.
 */
#include "pkg_sign.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "package/package_sig.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace pkgtool {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { (void)BIO_free(p); }  // a memory BIO only
};

std::string OpensslError() {
    // Takes the oldest queued error, the one nearest the cause, and drops the rest so that they
    // cannot turn up in the message of a later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The public half as PEM, which the updater's key set takes.
bool PublicPem(EVP_PKEY* key, std::vector<unsigned char>* pem) {
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return false;
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio.get(), &mem);
    if (mem == nullptr) return false;
    // The memory still belongs to the BIO, so the bytes are copied out before bio frees it on
    // return.
    pem->assign(mem->data, mem->data + mem->length);
    return true;
}

// Writes beside the target and renames, which keeps both names on one file system and makes the
// swap atomic: a reader finds the old content or the complete new one.
bool WriteWhole(const std::string& path, const std::vector<unsigned char>& bytes,
                std::string* error) {
    const std::string tmp = path + ".tmp";
    {
        const upd::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        // The fsync comes before the rename so that a crash cannot leave the final name on data
        // that never reached the disk.
        if (!fd || upd::WriteAll(fd.get(), bytes.data(), bytes.size()) != 0 ||
            ::fsync(fd.get()) != 0) {
            *error = tmp + ": " + std::strerror(errno);
            (void)::unlink(tmp.c_str());  // what is left of it is of no use
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        (void)::unlink(tmp.c_str());  // as above
        return false;
    }
    return true;
}

}  // namespace

bool SignFile(const std::string& path, const std::string& keyPath, const std::string& sigPath,
              std::string* error) {
    std::vector<unsigned char> pemText;
    std::string why;
    if (!upd::ReadBoundedFile(AT_FDCWD, keyPath.c_str(), UPDATE_KEY_MAX_SIZE, &pemText, &why)) {
        *error = keyPath + ": " + why;
        return false;
    }
    // The BIO reads straight from pemText without copying, so that vector must stay unchanged and
    // outlive it.
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
    // No pass phrase is asked for: a protected key fails with the reason.
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(
        bio ? PEM_read_bio_PrivateKey(
                  bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
            : nullptr);
    if (!key) {
        *error = keyPath + ": no PEM private key in it (" + OpensslError() + ")";
        return false;
    }
    upd::PublicKeys self;
    std::vector<unsigned char> pub;
    // PublicPem does not touch why, so an empty why means OpenSSL holds the reason; otherwise the
    // key set gave it.
    if (!PublicPem(key.get(), &pub) || !self.AddPem(pub, &why)) {
        *error = keyPath + ": " + (why.empty() ? OpensslError() : why);
        return false;
    }

    upd::Sha256Digest digest;
    if (!upd::Sha256File(path.c_str(), digest, &why)) {
        *error = why;
        return false;
    }
    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t len = 0;
    // With a null buffer EVP_PKEY_sign only reports the largest size the signature can take. It
    // signs a digest already made and does no hashing, so the SHA-256 setting tells it what kind
    // of digest it gets.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, digest, UPDATE_SHA256_LEN) != 1) {
        *error = "cannot sign: " + OpensslError();
        return false;
    }
    std::vector<unsigned char> sig(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest, UPDATE_SHA256_LEN) != 1) {
        *error = "cannot sign: " + OpensslError();
        return false;
    }
    // The second call sets len to the size really used, which may be smaller: a P-256 ECDSA
    // signature can reserve 72 bytes and fill 70. Spare bytes left at the end would become part of
    // the file.
    sig.resize(len);
    // Tests the signature with the updater's own verifying code, so a key type or form it does not
    // accept shows up here and not on the device.
    if (!self.Verifies(digest, sig)) {
        *error = "the signature does not verify with the key's public half";
        return false;
    }
    return WriteWhole(sigPath, sig, error);
}

}  // namespace pkgtool

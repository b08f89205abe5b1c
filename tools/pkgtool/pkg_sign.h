#pragma once
// Signing a package (or any image) for devices that hold a trusted key.

#include <string>

namespace pkgtool {

// Writes to sigPath the DER ECDSA signature over the SHA-256 of the whole
// file at path, made with the P-256 private key in the PEM file keyPath:
// the bytes "openssl dgst -sha256 -sign" writes.  The signature is checked
// with the key's public half before it is written (through a temporary
// file beside it).  Returns false with the reason in *error.
[[nodiscard]] bool SignFile(const std::string& path, const std::string& keyPath,
                            const std::string& sigPath, std::string* error);

}  // namespace pkgtool

#pragma once
// Debian's nginx inside a device: plain HTTP on port 80, HTTPS on 443 with
// a certificate of a test authority made at start and added to the
// device's trust store, and on 8443 the same files behind a certificate
// the device does not trust.

#include <string>
#include <vector>

namespace devsim {

inline constexpr unsigned kHttpPort = 80;
inline constexpr unsigned kHttpsPort = 443;
inline constexpr unsigned kUntrustedPort = 8443;

// Writes the configuration (and, for HTTPS, makes the certificates and
// binds the trust store with the test authority over the device's) in dir;
// returns nginx's command line.  Throws Failure with the reason.
[[nodiscard]] std::vector<std::string> PrepareWeb(bool http, bool https, const std::string& dir,
                                                  const std::string& served);

}  // namespace devsim

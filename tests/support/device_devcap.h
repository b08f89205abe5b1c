#pragma once
// A simulated device has no capability file unless a test puts one in
// /var/devcap: every installation pass of the updater reports that once,
// before its components.

namespace upd::test {

inline constexpr const char* kNoDevcapReport = "/var/devcap/devcap.xml inexistence\n";

}  // namespace upd::test

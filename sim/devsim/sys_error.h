#pragma once
// Failures of the launcher carry the step that failed and the system's
// error text; the command line prints them as "devsim: <text>".

#include <stdexcept>
#include <string>

namespace devsim {

class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws Failure("<what>: <strerror(errno)>").
[[noreturn]] void ThrowSys(const std::string& what);
// Throws Failure(what).
[[noreturn]] void ThrowMsg(const std::string& what);

}  // namespace devsim

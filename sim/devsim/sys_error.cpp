#include "sys_error.h"

#include <cerrno>
#include <cstring>

namespace devsim {

void ThrowSys(const std::string& what) {
    // Appended in place: what + ": " + ... makes GCC 12 at -O3 warn falsely
    // (-Wrestrict) inside std::string.
    std::string text = what;
    text.append(": ").append(std::strerror(errno));
    throw Failure(text);
}

void ThrowMsg(const std::string& what) {
    throw Failure(what);
}

}  // namespace devsim

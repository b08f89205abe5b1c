#include "sys_error.h"

#include <cerrno>
#include <cstring>

namespace devsim {

void ThrowSys(const std::string& what) {
    throw Failure(what + ": " + std::strerror(errno));
}

void ThrowMsg(const std::string& what) {
    throw Failure(what);
}

}  // namespace devsim

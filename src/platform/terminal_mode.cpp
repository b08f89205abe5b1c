/*
 * Binds the terminal calls to standard input's descriptor, beneath stdio: bytes that stdin has
 * already buffered do not reach StdinReadByte.
 */
#include "platform/terminal_mode.h"

#include <unistd.h>

#include "platform/fd_io.h"

namespace upd {

int StdinGetAttr(termios* pstAttr) {
    return ::tcgetattr(STDIN_FILENO, pstAttr);
}

int StdinSetAttr(const termios* pstAttr) {
    return ::tcsetattr(STDIN_FILENO, TCSAFLUSH, pstAttr);
}

int StdinReadByte(unsigned char* pucByte) {
    const ssize_t n = ReadSome(STDIN_FILENO, pucByte, 1);
    return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace upd

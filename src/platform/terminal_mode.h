#pragma once
// The terminal attributes of standard input, for the operator's prompt.

#include <termios.h>

namespace upd {

// tcgetattr of standard input: 0, or -1 with errno (no terminal).
[[nodiscard]] int StdinGetAttr(termios* pstAttr);

// Applies *pstAttr to standard input after pending output is written,
// dropping pending input.  Returns 0, or -1 with errno.
[[nodiscard]] int StdinSetAttr(const termios* pstAttr);

// One byte of standard input: 1, 0 at the end of input, -1 with errno.
[[nodiscard]] int StdinReadByte(unsigned char* pucByte);

}  // namespace upd

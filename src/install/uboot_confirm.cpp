#include <termios.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "install/update_worker.h"
#include "platform/terminal_mode.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr size_t kAnswerChars = 511;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kEscape = 27;

void Echo(std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), stdout);  // the console may be gone
    (void)std::fflush(stdout);
}

}  // namespace

int UPDATE_ReadAnswer(char* pszAnswer) {
    size_t n = 0;
    bool bEscape = false;
    bool bSequence = false;
    unsigned char c = 0;
    bool bReturned = false;
    // The end of input (no terminal attached) ends the answer unfinished.
    while (!bReturned && upd::StdinReadByte(&c) == 1) {
        if (c == kCarriageReturn) {
            bReturned = true;
        } else if (c == kBackspace) {
            if (n > 0) {
                --n;
                Echo("\b \b");
            }
        } else if (c == kEscape) {
            bEscape = true;
        } else if (c == '[') {
            bSequence = bEscape;
        } else if (bSequence && c >= 'A' && c <= 'D') {
            bEscape = false;
            bSequence = false;
        } else if (c >= 32 && c <= 126 && n < kAnswerChars) {
            // Bytes past the answer's end are neither kept nor shown.
            pszAnswer[n++] = static_cast<char>(c);
            Echo(std::string_view(pszAnswer + n - 1, 1));
        }
    }
    // Only an answer ended by a return is one: "y" and then the end of a
    // script's input must not rewrite the boot loader.
    pszAnswer[bReturned ? n : 0] = '\0';
    return 0;
}

int UPDATE_ConfirmUboot() {
    termios stKept{};
    const bool bTerminal = upd::StdinGetAttr(&stKept) == 0;
    termios stCopy = stKept;
    stCopy.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);

    UPDATE_PRINT(
        "\r\nplease make sure the device will not be powered off or rebooted while updating!");
    UPDATE_PRINT("\r\nplease confirm (y/n):");
    (void)std::fflush(stdout);

    if (upd::StdinSetAttr(&stCopy) != 0) UPDATE_LOG("Set Attributes First Failed!\n");
    cfmakeraw(&stCopy);
    stCopy.c_cc[VMIN] = 1;
    stCopy.c_cc[VTIME] = 0;
    if (upd::StdinSetAttr(&stCopy) != 0) UPDATE_LOG("Set Attributes Second Failed!\n");

    char szAnswer[1024] = {};
    (void)UPDATE_ReadAnswer(szAnswer);  // always 0
    // Only what was read from a terminal has attributes to restore.
    if (bTerminal) (void)upd::StdinSetAttr(&stKept);  // nothing more to do if it fails

    const std::string_view answer(szAnswer, strnlen(szAnswer, kAnswerChars));
    return answer == "yes" || answer == "y" ? 0 : -1;
}

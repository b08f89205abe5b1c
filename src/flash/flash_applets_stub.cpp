// Placeholder until the applets land; removed by the applet change.
#include "flash_applets.h"

#include <cstdio>

int UPDATE_FlashcpMain(int, char*[]) {
    std::fputs("update: flashcp not available\n", stderr);
    return 1;
}
int UPDATE_FlashEraseallMain(int, char*[]) {
    std::fputs("update: flash_eraseall not available\n", stderr);
    return 1;
}

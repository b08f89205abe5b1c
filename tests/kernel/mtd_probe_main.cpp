// The probe in a simulated device: mtd_probe /dev/mtd0 [UPDATER IMAGE IMAGE_ACROSS_BAD].
#include <cstdio>

#include "mtd_probe.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: mtd_probe DEVICE [UPDATER IMAGE IMAGE_ACROSS_BAD]\n");
        return 2;
    }
    kernel_tier::ProbeMtd(argv[1]);
    if (argc == 5) kernel_tier::RunApplets(argv[2], argv[3], argv[4], argv[1]);
    return 0;
}

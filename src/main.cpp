#include "front/update_entry.h"

int main(int argc, char* argv[]) {
    return UPDATE_Main(argc, argv);
}

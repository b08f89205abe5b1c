// A program for the tests to put in a package as its carried updater: the
// updater checks that what it runs is a program for the device, so a test
// script alone would be refused.  It runs the test's script
// "/tmp/carried.sh" with the words it was given.
#include <unistd.h>

#include <vector>

int main(int argc, char* argv[]) {
    std::vector<char*> args = {const_cast<char*>("sh"), const_cast<char*>("/tmp/carried.sh")};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    (void)execv("/bin/sh", args.data());
    return 127;
}

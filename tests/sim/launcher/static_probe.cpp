// A program linked statically (and, as a second build, as a static PIE):
// one that the device's flash library cannot reach.
#include <cstdio>

int main() {
    std::puts("static program ran");
    return 0;
}

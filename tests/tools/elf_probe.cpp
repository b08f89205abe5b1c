// A program for the ELF reader's tests: built with debug information, and
// stripped into a copy beside it.
int main() {
    return 0;
}

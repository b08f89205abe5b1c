// The launcher enters new namespaces, where the leak checker cannot stop and
// list its threads; memory errors are still caught.  The symbol is only read
// by an address-sanitizer runtime.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

// Linked into every test program of a ThreadSanitizer build, so that the suppressions apply
// however the program is started (ctest, by hand, under a debugger).

extern "C" const char* __tsan_default_options() {
    return "suppressions=" QUORVEL_TSAN_SUPPRESSIONS;
}

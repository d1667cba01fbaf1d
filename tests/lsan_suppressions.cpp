// Linked into every test program of an AddressSanitizer build, so that the suppressions apply
// however the program is started.

// fontconfig 2.14 (Debian 12) loses a few hundred bytes while it parses its configuration, once
// a process, the first time a font is looked for; not ours to fix, and the same for every
// program that asks fontconfig. x265, behind libheif's HEVC encoder with which the tests make
// HEIF files, keeps a few blocks of its own until the process ends. GLib 2.74's slice
// allocator (Debian 12) gives each thread a table of 2032 bytes from g_malloc0 that it frees
// when the thread ends, which LeakSanitizer reports when the process ends while libvips' threads
// are still ending; GLib has no frame pointers, so the stack ends there. Our own code allocates
// with new and malloc, which stay checked. A program has one list.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libx265.so\n"
           "leak:g_malloc0\n";
}

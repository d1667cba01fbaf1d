// Linked into every test program of an AddressSanitizer build, so that the suppressions apply
// however the program is started.

// fontconfig 2.14 (Debian 12) loses a few hundred bytes while it parses its configuration, once
// a process, the first time a font is looked for; not ours to fix, and the same for every
// program that asks fontconfig. x265, behind libheif's HEVC encoder with which the tests make
// HEIF files, keeps a few blocks of its own until the process ends. A program has one list.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libx265.so\n";
}

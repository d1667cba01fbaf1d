// Linked into every test program of an AddressSanitizer build, so that the suppressions apply
// however the program is started.

// fontconfig 2.14 (Debian 12) loses a few hundred bytes while it parses its configuration, once
// a process, the first time a font is looked for; not ours to fix, and the same for every
// program that asks fontconfig.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

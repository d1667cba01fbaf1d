// The built-in watermark font (DejaVu Sans), copied into the program by the assembler. The
// build passes the font file's path as QUORVEL_BUILTIN_FONT_FILE.

#include <span>

#include "engine/fonts.h"

#ifndef QUORVEL_BUILTIN_FONT_FILE
#error "QUORVEL_BUILTIN_FONT_FILE must name the font file to build in"
#endif

// The assembler is left in the section it was in, as the compiler expects.
#if defined(__APPLE__)
#define QUORVEL_FONT_SECTION_BEGIN ".pushsection __DATA,__const\n"
#define QUORVEL_FONT_SECTION_END ".popsection\n"
#define QUORVEL_FONT_SYMBOL(name) "_" #name
#define QUORVEL_FONT_HIDDEN(name) ".private_extern " QUORVEL_FONT_SYMBOL(name) "\n"
#elif defined(_WIN32)
#define QUORVEL_FONT_SECTION_BEGIN ".section .rdata,\"dr\"\n"
#define QUORVEL_FONT_SECTION_END ".text\n"
#if defined(__i386__)
#define QUORVEL_FONT_SYMBOL(name) "_" #name
#else
#define QUORVEL_FONT_SYMBOL(name) #name
#endif
#define QUORVEL_FONT_HIDDEN(name) ""
#else
#define QUORVEL_FONT_SECTION_BEGIN ".pushsection .rodata\n"
#define QUORVEL_FONT_SECTION_END ".popsection\n"
#define QUORVEL_FONT_SYMBOL(name) #name
#define QUORVEL_FONT_HIDDEN(name) ".hidden " QUORVEL_FONT_SYMBOL(name) "\n"
#endif

// clang-format off
asm(QUORVEL_FONT_SECTION_BEGIN
    ".balign 16\n"
    ".globl " QUORVEL_FONT_SYMBOL(quorvel_builtin_font_begin) "\n"
    QUORVEL_FONT_HIDDEN(quorvel_builtin_font_begin)
    ".globl " QUORVEL_FONT_SYMBOL(quorvel_builtin_font_end) "\n"
    QUORVEL_FONT_HIDDEN(quorvel_builtin_font_end)
    QUORVEL_FONT_SYMBOL(quorvel_builtin_font_begin) ":\n"
    ".incbin \"" QUORVEL_BUILTIN_FONT_FILE "\"\n"
    QUORVEL_FONT_SYMBOL(quorvel_builtin_font_end) ":\n"
    ".byte 0\n"
    QUORVEL_FONT_SECTION_END);
// clang-format on

extern "C" const unsigned char quorvel_builtin_font_begin[];
extern "C" const unsigned char quorvel_builtin_font_end[];

namespace quorvel::engine {

std::span<const unsigned char> builtin_font_data() {
    return {quorvel_builtin_font_begin, quorvel_builtin_font_end};
}

}  // namespace quorvel::engine

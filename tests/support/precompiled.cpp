// The translation unit that the tests' precompiled header is made for; it has no code of its
// own.

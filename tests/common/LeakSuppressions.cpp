// Leaks that LeakSanitizer reports in system libraries, not in our code.
// Linked into every test binary; LeakSanitizer asks for this hook at start.

extern "C" const char* __lsan_default_suppressions()
{
    // fontconfig 2.14 leaks part of a parsed configuration when it loads the
    // system's (Pango's font map loads it on a thread of its own even when
    // a configuration of ours is set).
    return "leak:libfontconfig.so\n";
}

// The list of suppressed leaks would otherwise be printed after every run.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

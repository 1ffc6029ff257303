// Races that ThreadSanitizer reports inside system libraries, not in our code. Linked into
// every test binary; ThreadSanitizer asks for this hook at start.
//
// These libraries are not instrumented, and they synchronise in ways it cannot see: GLib's
// mutexes (so Pango's and GSlice's) wait on futexes directly, and Cairo, HarfBuzz and
// fontconfig publish their caches and pools with atomics of their own. Editors of several
// instances draw text and shapes on threads of their own at once, each on objects of its own;
// the libraries share their caches between them safely.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangocairo-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libcairo.so\n"
           "race:libpixman-1.so\n"
           "race:libharfbuzz.so\n"
           "race:libfontconfig.so\n"
           "race:libfreetype.so\n";
}

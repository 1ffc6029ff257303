#pragma once
// What ThreadSanitizer reports inside the system libraries, not in our code: they are not
// instrumented and synchronise in ways it cannot see. GLib's mutexes (so Pango's and GSlice's)
// wait on futexes directly, and Cairo, HarfBuzz and fontconfig publish their caches and pools
// with atomics of their own. Editors of several instances draw text and shapes on threads of
// their own at once, each on objects of its own; the libraries share their caches between
// them safely. A suppressions text for __tsan_default_suppressions (the test binaries and
// kestrix-host).
#define KX_SYSTEM_LIBRARY_RACES   \
    "race:libglib-2.0.so\n"       \
    "race:libpango-1.0.so\n"      \
    "race:libpangocairo-1.0.so\n" \
    "race:libpangoft2-1.0.so\n"   \
    "race:libcairo.so\n"          \
    "race:libpixman-1.so\n"       \
    "race:libharfbuzz.so\n"       \
    "race:libfontconfig.so\n"     \
    "race:libfreetype.so\n"

#pragma once
// Leak rules for the targets that draw text, included by exactly one file of each.
//
// Pango's fontconfig font map hands work to GLib's shared thread pool, whose idle threads end
// after a while and are started again on demand. A leak check (libFuzzer runs one after
// inputs) that meets a thread while it starts sees what the thread holds as lost. Idle pool
// threads are kept for good here, so threads start only while the pool first fills up; the
// rules below cover those starts.
//
// fontconfig leaks part of the system configuration it parses (Pango's font map loads it even
// when a configuration of ours is set); Pango's fontconfig font map (libpangoft2) is left aside
// with it. Layouts and contexts we leak stay visible (they are made in libpango and
// libpangocairo); a font we failed to release would not be, which the unit tests' leak check
// (fontconfig rule only) still catches. The sanitizer's own record of a starting thread
// (pthread_getattr_np) is never ours.
//
// The libraries keep no frame pointers, so full unwinding is needed for a rule to see their
// frames at all.
#include <glib.h>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:pthread_getattr_np\n";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace kxfuzz {
inline const bool kPoolThreadsKept = [] {
    g_thread_pool_set_max_unused_threads(-1);
    g_thread_pool_set_max_idle_time(0);
    return true;
}();
} // namespace kxfuzz

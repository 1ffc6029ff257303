/*
 * Keeps one process-wide message sink behind a mutex.
 */
#include "engine/ModuleMessageSink.h"

#include <mutex>
#include <utility>

namespace kx::engine {
namespace {

struct SinkSlot {
    std::mutex mutex;
    ModuleMessageSink sink;
};

// The local static is built on first use, thread-safely, so reports made during static
// initialisation already find it.
SinkSlot& slot() {
    static SinkSlot instance;
    return instance;
}

} // namespace

ModuleMessageSink setModuleMessageSink(ModuleMessageSink sink) {
    SinkSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.sink, std::move(sink));
}

void reportModuleMessage(const std::wstring& text) {
    SinkSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.sink)
        s.sink(text);
}

} // namespace kx::engine

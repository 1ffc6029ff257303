#pragma once
// Where the texts that describe faults in module XML and module registrations
// go. The system shows none of them (the message box of this platform does
// nothing); a sink can be installed to log or collect them, as the tests do.
//
// Any thread: the sink is swapped and called under one mutex, so it must not
// report again from inside itself.

#include <functional>
#include <string>

namespace kx::engine {

using ModuleMessageSink = std::function<void(const std::wstring& text)>;

// Installs a sink and returns the one it replaces (empty: texts are dropped).
ModuleMessageSink setModuleMessageSink(ModuleMessageSink sink);

// Hands one composed text to the sink, if any.
void reportModuleMessage(const std::wstring& text);

} // namespace kx::engine

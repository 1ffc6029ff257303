#pragma once
// Test views of the registry's results: a module description as text, and the
// module messages composed while a capture is alive.
#include <string>
#include <vector>

namespace kx::engine {
class Module_Info;
}

namespace kx::test {

// One line for the module, then one per pin ("dsp", "gui", "ctl"), parameter
// and patch point, in map order:
//   module id=.. name=.. group=.. flags=0x.. [sdk=0x.. api=N] latency=N
//   dsp 0 "In" in dt=5 def="" flags=0x1 [param=P field=F] [host=H] [class=..]
//   param 3 "Gain" dt=6 flags=0x1000000 def="" meta=""
//   point pin=0 center=10,10 radius=5
std::string describe(engine::Module_Info& module);

// Collects the texts handed to the module message sink while alive.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    // UTF-8 copies, in order.
    std::vector<std::string> texts() const;

private:
    struct State;
    State* state_;
};

} // namespace kx::test

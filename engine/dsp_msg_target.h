#pragma once
// Anything that receives messages from the controller: modules (through EventProcessor),
// the audio master (handle -4) and patch parameters. The audio master maps handles to
// targets.
#include <cstdint>

namespace kx::foundation {
class my_input_stream;
}

namespace kx::engine {

class dsp_msg_target {
public:
    virtual ~dsp_msg_target() = default;
    // Audio thread (or the rebuilding thread). The stream holds the message's payload.
    virtual void OnUiMsg(int /*id*/, kx::foundation::my_input_stream& /*stream*/) {}

    int32_t Handle() const noexcept { return handle_; }
    void SetHandle(int32_t handle) noexcept { handle_ = handle; }

private:
    int32_t handle_ = 0;
};

} // namespace kx::engine

#pragma once
// "KX VoiceParameterWatcher": every polyphonic container gets one. It listens to the host
// controls Polyphony, ReserveVoices and VoiceAllocationMode and passes their changes to its
// container's allocator. It runs as an engine module; its pins are the ones its XML lists.
//
// Audio thread for onSetPin; open on the building thread.
#include <cstdint>

#include "engine/ug_base.h"

namespace kx::engine {

class VoiceList;

class VoiceParameterWatcher : public ug_base {
public:
    static constexpr const char* kXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<PluginList><Plugin id=\"KX VoiceParameterWatcher\" name=\"VW\" category=\"Debug\"><Audio>"
        "<Pin name=\"Polyphony\" datatype=\"int\" hostConnect=\"Polyphony\"/>"
        "<Pin name=\"ReserveVoices\" datatype=\"int\" hostConnect=\"ReserveVoices\"/>"
        "<Pin name=\"VoiceAllocationMode\" datatype=\"int\" hostConnect=\"VoiceAllocationMode\"/>"
        "</Audio></Plugin></PluginList>";

    VoiceParameterWatcher();
    static ug_base* CreateObject() { return new VoiceParameterWatcher; }
    ug_base* Create() override { return new VoiceParameterWatcher; }

    void assignPlugVariable(int pinId, UPlug* plug) override;
    int Open() override;
    void onSetPin(int64_t time, UPlug* plug, state_type state) noexcept override;

private:
    enum Pin { kPolyphony = 0, kReserveVoices = 1, kVoiceAllocationMode = 2, kPinCount = 3 };
    int32_t values_[kPinCount] = {6, 3, -1};
    VoiceList* voices_ = nullptr;
};

} // namespace kx::engine

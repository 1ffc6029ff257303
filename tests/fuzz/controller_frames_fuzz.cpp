// The controller's receiving side: whatever bytes arrive from the processor ("ppc", "lern",
// "ltnc", "sdk" and unknown frames of any length, or no frames at all) are read within
// their frames and never crash the controller.
//
// Input: a sequence of records. Byte 0 of a record chooses its form:
//   0      the rest of the input goes into the queue as it is (unframed bytes);
//   else   a frame: byte 1 picks the handle, byte 2 the id, byte 3 the payload length
//          written in the header, byte 4 how many payload bytes follow (may differ).
// After each record the controller reads its queue and its timers advance.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/IdToLong.h"
#include "foundation/Vocabulary.h"
#include "gui/JsonDocPresenter.h"
#include "support/fuzz_controller.h"

using namespace kx::foundation;

namespace {

const char* const kParameterFile = R"(<Controller><Patch><Parameters>
  <Parameter Name="F" Index="0" Handle="0" val="0.5"/>
  <Parameter Name="P" Private="1" Handle="1" isPolyphonic="true"><patch-list><s repeat="4">0.5</s></patch-list></Parameter>
  <Parameter Name="T" ValueType="1" Handle="2" val="text"/>
  <Parameter Name="B" ValueType="10" Handle="3"/>
  <Parameter Name="I" ValueType="8" Private="1" Handle="4" MetaData="A=3,B=7,C=9"/>
  <Parameter Name="D" ValueType="3" Private="1" Handle="5" RangeMinimum="5" RangeMaximum="-5"/>
  <Parameter Name="Q" ValueType="9" Private="1" Handle="6"/>
  <Parameter Name="O" ValueType="4" Private="1" Handle="7"/>
</Parameters></Patch></Controller>)";

class Presenter : public kx::gui::JsonPresenterBase {
public:
    void OnChildDspMessage(void* message) override
    {
        const auto* m = static_cast<const kx::gui::DspModuleMessage*>(message);
        // Touch every byte the controller claims to hand over.
        for (int32_t i = 0; i < m->size; ++i)
            sum += static_cast<const unsigned char*>(m->data)[i];
    }
    void OnControllerDeleted() override {}
    unsigned sum = 0;
};

const int32_t kHandles[] = {0, 1, 2, 3, 4, 5, 6, 7, 99, -4, 5, -1, INT32_MIN};
const int32_t kIds[] = {id_to_long("ppc"), id_to_long("lern"), id_to_long("ltnc"), id_to_long("sdk"), id_to_long("zzzz"), 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kxfuzz::FuzzController controller;
    controller.Initialize(kParameterFile);
    Presenter presenter;
    controller.setMainPresenter(&presenter);

    size_t at = 0;
    while (at < size) {
        const uint8_t form = data[at];
        if (form == 0) {
            const auto rest = static_cast<int32_t>(std::min<size_t>(size - at - 1, 60000));
            controller.fromDsp.pushString(rest, data + at + 1);
            controller.fromDsp.Send();
            at = size;
        } else {
            if (size - at < 5)
                break;
            const int32_t handle = kHandles[data[at + 1] % std::size(kHandles)];
            const int32_t id = kIds[data[at + 2] % std::size(kIds)];
            const int32_t declared = data[at + 3];
            const size_t present = std::min<size_t>(data[at + 4], size - at - 5);
            std::string frame(12, '\0');
            std::memcpy(frame.data(), &handle, 4);
            std::memcpy(frame.data() + 4, &id, 4);
            std::memcpy(frame.data() + 8, &declared, 4);
            frame.append(reinterpret_cast<const char*>(data + at + 5), present);
            controller.fromDsp.pushString(static_cast<int32_t>(frame.size()), reinterpret_cast<const unsigned char*>(frame.data()));
            controller.fromDsp.Send();
            at += 5 + present;
        }
        controller.serviceGuiQueue();
        controller.loop.advance(60);
        for (const auto& p : controller.parameters()) {
            (void)p->getNormalized();
            (void)p->normalisedToString(0.5);
            (void)p->getValueRaw(FT_VALUE, p->getVoiceCount() - 1);
        }
    }
    controller.loop.advance(1000);
    controller.setMainPresenter(nullptr);
    return 0;
}

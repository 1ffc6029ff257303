// "parameters.kx.xml" as a controller reads it at start-up: any text builds a controller
// (or none) without a crash, and every parameter it made converts and takes values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/Vocabulary.h"
#include "support/fuzz_controller.h"

using namespace kx::foundation;

using namespace kx::plugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kxfuzz::FuzzController controller;
    controller.Initialize(std::string_view(reinterpret_cast<const char*>(data), size));
    // By index: a parameter standing for a preset command may make more while it is set.
    for (size_t i = 0; i < controller.parameters().size(); ++i) {
        MpParameter* p = controller.parameters()[i].get();
        const float n = 0.37f;
        p->setParameterRaw(FT_NORMALIZED, sizeof n, &n, 0);
        (void)p->getNormalized();
        (void)p->normalisedToString(1.0);
        (void)p->stringToNormalised(L"3");
        for (int32_t field = 0; field < 16; ++field)
            (void)p->getValueRaw(field, 0);
        p->updateProcessor(FT_VALUE, p->getVoiceCount());
        controller.getParameterHandle(p->moduleHandle(), p->moduleParameterId());
    }
    controller.getParameterHandle(-1, -4);
    controller.toDsp.Reset();
    return 0;
}

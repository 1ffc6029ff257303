// "parameters.kx.xml" as a controller reads it at start-up: any text builds a controller
// (or none) without a crash, and every parameter it made converts and takes values.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/CModuleFactory.h"
#include "foundation/BundleInfo.h"
#include "foundation/StagingMemoryBuffer.h"
#include "foundation/Vocabulary.h"
#include "platform/core/ManualRunLoop.h"
#include "plugin/MpController.h"

namespace {

class NullNative : public MpParameter_native {
public:
    using MpParameter_native::MpParameter_native;
    void updateProcessor(int32_t, int32_t) override {}
};

class FuzzController : public MpController {
public:
    FuzzController(const BundleInfo& bundle, CModuleFactory& registry) : MpController(bundle, registry)
    {
        timerManager().setRunLoop(&loop);
    }
    ~FuzzController() override { timerManager().setRunLoop(nullptr); }
    IWriteableQue* getQueueToDsp() override { return &toDsp; }
    interThreadQue* getQueueFromDsp() override { return &fromDsp; }
    std::unique_ptr<MpParameter_native> makeNativeParameter(int32_t id, bool) override
    {
        return std::make_unique<NullNative>(*this, id);
    }

    kx::platform::ManualRunLoop loop;
    StagingMemoryBuffer toDsp{1 << 16};
    interThreadQue fromDsp{1024};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static BundleInfo bundle("/nonexistent/fuzz.so");
    static CModuleFactory registry;
    FuzzController controller(bundle, registry);
    controller.setPrintLoadMessages(false);
    controller.Initialize(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& p : controller.parameters()) {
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

#pragma once
// A controller without a host format for the controller's fuzz targets: its queues are
// members, its timers run on a manual loop, its host-visible parameters tell nobody, and it
// prints nothing about the files it reads.
#include <memory>

#include "engine/CModuleFactory.h"
#include "foundation/BundleInfo.h"
#include "foundation/StagingMemoryBuffer.h"
#include "foundation/interThreadQue.h"
#include "os/ManualRunLoop.h"
#include "plugin/MpController.h"

namespace kxfuzz {

using kx::plugin::MpController;
using kx::plugin::MpParameter_native;

class SilentNativeParameter : public MpParameter_native {
public:
    using MpParameter_native::MpParameter_native;
    void updateProcessor(int32_t, int32_t) override {}
};

class FuzzController : public MpController {
public:
    FuzzController() : MpController(bundle(), registry())
    {
        setPrintLoadMessages(false);
        timerManager().setRunLoop(&loop);
    }
    ~FuzzController() override { timerManager().setRunLoop(nullptr); }
    kx::foundation::IWriteableQue* getQueueToDsp() override { return &toDsp; }
    kx::foundation::interThreadQue* getQueueFromDsp() override { return &fromDsp; }
    std::unique_ptr<MpParameter_native> makeNativeParameter(int32_t id, bool) override
    {
        return std::make_unique<SilentNativeParameter>(*this, id);
    }

    kx::os::ManualRunLoop loop;
    kx::foundation::StagingMemoryBuffer toDsp{1 << 16};
    kx::foundation::interThreadQue fromDsp{1 << 16};

private:
    // No bundle (nothing is read from disk) and an empty registry.
    static const kx::foundation::BundleInfo& bundle()
    {
        static kx::foundation::BundleInfo none("/nonexistent/fuzz.so");
        return none;
    }
    static kx::engine::CModuleFactory& registry()
    {
        static kx::engine::CModuleFactory empty;
        return empty;
    }
};

} // namespace kxfuzz

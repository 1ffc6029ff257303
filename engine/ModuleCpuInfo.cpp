/*
 * Gathers CPU figures from registered modules and sends them to the GUI. Each walk lets the CPU
 * parents measure first and then reports every debugger record, which starts again from zero.
 */
#include "engine/ModuleCpuInfo.h"

#include <algorithm>
#include <cmath>

#include "engine/ug_base.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"

namespace kx::engine {
using namespace foundation;

void ModuleCpuInfo::RegisterModuleDebugger(ug_base* module)
{
    if (!module || !module->debugInfo || module->CloneOf() != module)
        return;
    if (std::find(debuggers_.begin(), debuggers_.end(), module) == debuggers_.end())
        debuggers_.push_back(module);
}

void ModuleCpuInfo::AddCpuParent(ug_base* parent)
{
    if (parent)
        parents_.push_back(parent);
}

void ModuleCpuInfo::sumCpu(ug_base* module) noexcept
{
    if (module)
        module->SumCpu();
}

void ModuleCpuInfo::walkParentsAndReport(IWriteableQue* queue) noexcept
{
    for (ug_base* parent : parents_)
        parent->OnCpuMeasure();
    for (ug_base* module : debuggers_)
        CpuToGui(*module, queue);
}

int32_t ModuleCpuInfo::cpuIntervalBlocks(float sampleRate, int32_t blockSize) noexcept
{
    // The negated test also turns away a NaN sample rate.
    if (blockSize < 1 || !(sampleRate > 0.0f))
        return 1;
    // At 48000 Hz and blocks of 64 this gives 48000 / 1600 = 30 blocks. The result is limited
    // before the cast, since a double beyond the int32 range cannot be converted.
    const double blocks = std::round(static_cast<double>(sampleRate) / (static_cast<double>(blockSize) * 25.0));
    return blocks < 1.0 ? 1 : blocks > 1e9 ? 1000000000 : static_cast<int32_t>(blocks);
}

uint8_t cpuStateOf(const ug_base& module) noexcept
{
    // Inside an oversampler, the oversampler is the module's master; it is suspended with
    // its voice, and then so is everything it runs.
    const auto* oversampler = dynamic_cast<const EventProcessor*>(module.audioMaster);
    if ((module.flags & ugflag::kVoiceSuspended) || (oversampler && (oversampler->flags & ugflag::kVoiceSuspended)))
        return 1;
    return module.sleeping ? 2 : 3;
}

bool CpuToGui(ug_base& module, IWriteableQue* queue) noexcept
{
    UgDebugInfo* record = module.debugInfo.get();
    if (!record)
        return false;
    const float cpu = record->cpuTotal * ModuleCpuInfo::cpuTotalScale;
    const float peak = record->cpuPeak * ModuleCpuInfo::cpuPeakScale;
    // Reset before the queue is checked, so figures do not pile up over walks that cannot send.
    record->cpuTotal = 0.0f;
    record->cpuPeak = 0.0f;
    if (!queue)
        return false;

    // The frame needs its size up front, so the chain is counted first: 12 bytes for two floats
    // and the count, plus one per module, making 15 for three modules. The second loop must write
    // exactly n bytes.
    int32_t n = 0;
    for (const ug_base* m = &module; m && n < ModuleCpuInfo::kMaxReportedClones; m = m->nextClone)
        ++n;
    KxFrameWriter frame(*queue, module.Handle(), id_to_long("cpu"), n + 12);
    if (!frame.isOpen())
        return false;
    frame << cpu << peak << n;
    const ug_base* m = &module;
    for (int32_t i = 0; i < n; ++i, m = m->nextClone) {
        const uint8_t state = cpuStateOf(*m);
        frame.Write(&state, 1);
    }
    return frame.finish();
}

} // namespace kx::engine

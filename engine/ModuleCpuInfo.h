#pragma once
// Module debug and CPU information. A module whose patch element asks for a debugger carries
// a UgDebugInfo record (ug_base::AttachDebugger); ug_base::SumCpu adds the CPU figures of the
// module and of each of its voice clones into the record of the first module of the chain.
// The audio master keeps a ModuleCpuInfo: the records to report and the CPU parents
// (containers and oversamplers that sum their children), and walks both periodically:
//
//   CpuFunc: SumCpu on every active module -> OnCpuMeasure on every CPU parent ->
//            one "cpu" message per record (CpuToGui), whose figures then start again at 0.
//
// "cpu" payload (native int32/float): float CPU (total x cpuTotalScale), float peak (peak x
// cpuPeakScale), int32 n (modules in the clone chain, at most 128), n state bytes in chain
// order: 1 voice-suspended (the module or the oversampler that is its master), 2 asleep,
// 3 awake.
//
// Nothing starts the walk by itself and nothing measures module CPU time: the master decides
// whether to run it (about 25 times a second, cpuIntervalBlocks) and the scales stay 0 until
// a measurement gives them a meaning.
//
// Threads: registration on the building thread; the walk and the messages on the audio
// thread (no allocation).
#include <cstdint>
#include <vector>

namespace kx::foundation {
class IWriteableQue;
}

namespace kx::engine {

class ug_base;

class ModuleCpuInfo {
public:
    static constexpr int kMaxReportedClones = 128;

    // Process-wide scales of the reported total and peak.
    static inline float cpuTotalScale = 0.0f;
    static inline float cpuPeakScale = 0.0f;

    // Building thread. Keeps a module whose record is to be reported: only the first of a
    // clone chain, only with a record, each once, in registration order.
    void RegisterModuleDebugger(ug_base* module);
    void AddCpuParent(ug_base* parent);
    const std::vector<ug_base*>& debuggers() const noexcept { return debuggers_; }
    const std::vector<ug_base*>& cpuParents() const noexcept { return parents_; }

    // Audio thread. The periodic walk over the master's active modules (suspended or not).
    template <class Modules>
    void CpuFunc(const Modules& activeModules, kx::foundation::IWriteableQue* queue) noexcept
    {
        for (ug_base* m : activeModules)
            sumCpu(m);
        walkParentsAndReport(queue);
    }

    // Blocks between walks for about 25 walks a second; at least 1.
    static int32_t cpuIntervalBlocks(float sampleRate, int32_t blockSize) noexcept;

private:
    static void sumCpu(ug_base* module) noexcept;
    void walkParentsAndReport(kx::foundation::IWriteableQue* queue) noexcept;

    std::vector<ug_base*> debuggers_;
    std::vector<ug_base*> parents_;
};

// Audio thread. The state byte of one module in a "cpu" message.
uint8_t cpuStateOf(const ug_base& module) noexcept;

// Audio thread. Writes the "cpu" message of the module's record (when the whole frame fits)
// and resets the record's figures. False when nothing was written.
bool CpuToGui(ug_base& module, kx::foundation::IWriteableQue* queue) noexcept;

} // namespace kx::engine

#pragma once
// What modules and plugs need of their audio master. KxAudioMaster implements it for the
// graph it runs; an oversampler implements it for the container it oversamples and passes
// what belongs to the whole engine (event pool, pin buffers, messages) to its own master.
//
// Audio thread unless noted; registration calls happen while the graph is built or opened.
#include <cstdint>
#include <map>
#include <string>

namespace kx::engine {

class dsp_msg_target;
class EventProcessor;
class IUgContainer;
class KestrixEventPool;
class UPlug;
class ug_base;

class IKxAudioMaster {
public:
    virtual float SampleRate() = 0;
    virtual int BlockSize() = 0;
    // Frames of the block buffer a plug makes for itself (while the graph is built, too).
    virtual int bufferFrames() { return BlockSize(); }
    virtual int64_t SampleClock() = 0;
    virtual int getBlockPosition() = 0;            // sample clock - block start clock
    virtual int64_t NextGlobalStartClock() = 0;    // end of the piece being processed
    virtual int64_t BlockStartClock() = 0;
    virtual int latencyCompensationMax() = 0;
    virtual bool SilenceOptimisation() = 0;

    // Active-list management: enter (or un-suspend) a module; mark it suspended; wake it.
    virtual void InsertBlockDev(EventProcessor* module) = 0;
    virtual void SuspendModule(EventProcessor* module) = 0;
    virtual void Wake(EventProcessor* module) = 0;

    // Message handles. The first target under a handle keeps it; every call sets the
    // target's handle.
    virtual void RegisterDspMsgHandle(dsp_msg_target* target, int handle) = 0;
    virtual void UnRegisterDspMsgHandle(int handle) = 0;
    virtual void AssignTemporaryHandle(dsp_msg_target* target) = 0;
    virtual dsp_msg_target* HandleToObject(int handle) = 0;

    // The master whose graph holds this one (an oversampler's); null for the top master.
    virtual IKxAudioMaster* OuterMaster() { return nullptr; }
    // Oversamplers: the plug that stands for `plug` one oversampling level further out.
    virtual UPlug* routePatchCableOut(UPlug* plug) { return plug; }

    // The plug-in instance the engine runs in (its shell): the owner of per-instance shared
    // tables. Null when the master has none; the master itself then stands in.
    virtual const void* getShell() { return nullptr; }
    // Continues a container's time conversion past its top (ug_container::
    // CalculateOversampledTimestamp): an oversampler converts and goes on outwards until it
    // meets `from`; the top master returns the time unchanged.
    virtual int64_t CalculateOversampledTimestamp(IUgContainer* /*from*/, int64_t time) { return time; }
    // The oversampler module when this master runs an oversampled container; else null.
    virtual ug_base* OversamplerModule() { return nullptr; }

    // Build thread. Switches that the top container's patch manager sets for the whole
    // engine ("Processor/SilenceOptimisation", "MpeMode"), and the latencies that modules
    // reported in earlier builds (module handle to samples), for delay compensation.
    virtual void setSilenceOptimisation(bool /*on*/) {}
    virtual void setMpeMode(int /*mode*/) {}
    virtual std::map<int32_t, int32_t> GetModuleLatencies() { return {}; }

    // One pool per engine: an oversampler hands out its outer master's.
    virtual KestrixEventPool& eventPool() = 0;

    // Pin buffers (top master). A registered plug is given a block buffer when the graph
    // opens; a constant plug shares one pre-filled buffer per distinct value. The text form
    // is read as volts (multiplied by 0.1).
    virtual void RegisterPin(UPlug* plug) = 0;
    virtual void UnRegisterPin(UPlug* plug) = 0;
    virtual void RegisterConstantPin(UPlug* plug, float value) = 0;
    virtual void RegisterConstantPin(UPlug* plug, const char* voltsText) = 0;
    virtual float getConstantPinVal(UPlug* plug) = 0;

    // A message box request towards the controller ("mbox", handle -4). Build or audio thread.
    virtual void ugmessage(const std::wstring& text, int type) = 0;

protected:
    ~IKxAudioMaster() = default;
};

} // namespace kx::engine

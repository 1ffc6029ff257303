#pragma once
// MessageHandleMap: the message targets of one graph by handle, the address a controller
// message (and a patch line) names. The master keeps its own handle whatever is removed;
// a target without a handle in the patch gets a temporary one, counting down from -20 so
// it never meets a patch's handles.
//
// Building thread, and the audio thread reads it while it delivers messages.
#include <map>

#include "engine/dsp_msg_target.h"

namespace kx::engine {

class MessageHandleMap {
public:
    MessageHandleMap(dsp_msg_target* master, int masterHandle) : master_(master), masterHandle_(masterHandle) { reset(); }

    // The target takes the handle; an earlier target of that handle keeps it.
    void add(dsp_msg_target* target, int handle)
    {
        if (!target)
            return;
        handles_.emplace(handle, target);
        target->SetHandle(handle);
    }
    void assignTemporary(dsp_msg_target* target) { add(target, nextTemporary_--); }
    void remove(int handle)
    {
        if (handle != masterHandle_)
            handles_.erase(handle);
    }
    dsp_msg_target* find(int handle) const
    {
        auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : it->second;
    }
    // Only the master is left (temporary handles go on counting down).
    void reset()
    {
        handles_.clear();
        handles_.emplace(masterHandle_, master_);
    }

private:
    std::map<int, dsp_msg_target*> handles_;
    dsp_msg_target* master_;
    int masterHandle_;
    int nextTemporary_ = -20;
};

} // namespace kx::engine

#pragma once
// A parameter the VST3 host sees. Its native tag is the VST3 parameter id; an inverted one
// shows the host 1 - x for its normalised value x, both ways.
//
// Changes made inside the plug-in reach the host as edits. The host's edit bracket
// (beginEdit ... endEdit) is kept here, apart from the grab flag: it opens when the user
// grabs the control and closes when the user lets go, so a grab emulated for a value from
// the DSP never opens, closes or swallows a bracket, and every beginEdit gets its endEdit.
// A change outside a bracket is sent as begin, perform, end.
//
// UI thread (or under the controller's lock).
#include <cstdint>

#include "plugin/MpParameter.h"

namespace Steinberg::Vst {
class EditController;
}

namespace kx::plugin {

class MpParameterVst3 : public MpParameter_native {
public:
    MpParameterVst3(MpController& controller, Steinberg::Vst::EditController& host, int32_t hostIndex, int32_t id,
                    bool inverted);

    void updateProcessor(int32_t field, int32_t voice) override;

    // The host's view of a normalised value and back.
    double toHost(double normalised) const { return inverted_ ? 1.0 - normalised : normalised; }

    // The normalised value the host is told as the default: the parameter's own initial
    // value, in the host's view.
    double defaultNormalized() const noexcept { return defaultNormalized_; }
    void setDefaultNormalized(double value) noexcept { defaultNormalized_ = value; }

    int32_t hostIndex() const noexcept { return hostIndex_; }
    bool isInverted() const noexcept { return inverted_; }
    bool isEditOpen() const noexcept { return editOpen_; }
    // Closes an open bracket (the controller is terminating).
    void closeEdit();

private:
    Steinberg::Vst::EditController& host_;
    int32_t hostIndex_;
    bool inverted_;
    bool editOpen_ = false;
    double defaultNormalized_ = 0.0;
};

} // namespace kx::plugin

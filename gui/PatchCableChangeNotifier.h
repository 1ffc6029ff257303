#pragma once
// The hidden GUI module through which the root view follows the patch-cable list: bound to
// the parameter of host control "PatchCables" by the hidden patch automator, it hands every
// value it is given (changed or not) to the view that holds its module view, which rebuilds
// its cable views (replacePatchCables, ConnectorView.h). Module id "KX PatchCableChangeNotifier".
// UI thread only.
#include "sdk/MpBlob.h"
#include "sdk/gui/MpGuiBase2.h"

namespace kx::engine {
class CModuleFactory;
}

namespace kx::gui {

class PatchCableChangeNotifier final : public kxmp_gui::MpGuiInvisibleBase {
public:
    static constexpr const wchar_t* kId = L"KX PatchCableChangeNotifier";

    PatchCableChangeNotifier();
    void onSetPatchcableXml();

    static void registerWith(engine::CModuleFactory& registry);

private:
    MpGuiPin<MpBlob> cables_;
};

} // namespace kx::gui

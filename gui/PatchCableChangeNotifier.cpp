/*
 * Hands the patch-cable list arriving on its single blob pin to the view around its module view,
 * and registers the plug-in under the XML description below.
 */
#include "gui/PatchCableChangeNotifier.h"

#include "engine/CModuleFactory.h"
#include "gui/ConnectorView.h"
#include "gui/ModuleView.h"
#include "sdk/mp_registration.h"

namespace kx::gui {
using namespace foundation;
using namespace engine;

namespace {

constexpr const char* kXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="KX PatchCableChangeNotifier" name="Patch Cable Notifier" category="Debug">
    <GUI>
      <Pin name="" datatype="blob" private="true" hostConnect="PatchCables"/>
    </GUI>
  </Plugin>
</PluginList>)";

} // namespace

PatchCableChangeNotifier::PatchCableChangeNotifier()
{
    // Index 0 must match the only pin in the XML and the pin that BuildPatchCableNotifier wires.
    initializePin(0, cables_, &PatchCableChangeNotifier::onSetPatchcableXml);
}

void PatchCableChangeNotifier::onSetPatchcableXml()
{
    auto* view = dynamic_cast<ModuleView*>(getHost2());
    // A host that is not a module view, or one without a parent, has no cables to rebuild, so the
    // value is ignored.
    ViewBase* parent = view != nullptr ? view->parent() : nullptr;
    if (parent == nullptr)
        return;
    const MpBlob& value = cables_.getValue();
    replacePatchCables(*parent, RawView(value.getData(), static_cast<std::size_t>(value.getSize())));
}

void PatchCableChangeNotifier::registerWith(CModuleFactory& registry)
{
    registry.RegisterPluginWithXml(kxmp::kSideGui2, kXml, &kxmp::makeSdkObject<PatchCableChangeNotifier>);
}

namespace {
// The constant exists for its initialiser, which registers the plug-in during static
// initialisation.
const bool registered = kxmp::Register<PatchCableChangeNotifier>::withXml(kXml);
} // namespace

} // namespace kx::gui

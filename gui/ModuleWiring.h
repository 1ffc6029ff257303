#pragma once
// The GUI pin wiring of a view's module views, as the layout gives it: the wires of
// "connections" (entered in both views), pin defaults (the layout's, else the module's),
// parameter and host-control pins bound to the view's hidden "PatchAutomator", and a zero on
// every wired input whose source has sent nothing yet. A view also has a hidden
// "KX PatchCableChangeNotifier", bound to host control 49 "PatchCables".
//
//   ContainerView::Refresh ── ViewBase::BuildModules ── BuildPatchCableNotifier ── ConnectModules
//   a container's nested view with a controller of its own ── BuildSubViewNotifier
//
// Hidden module views take temporary handles from the presenter and join the handle map.
// UI thread only.
#include <cstdint>

#include "gui/IViewChild.h"

namespace kx::gui {

// The view's hidden automator, made on first use and bound to the controller; null without
// a presenter (or once the view has forgotten it).
ModuleView* getPatchAutomator(ViewBase& view, HandleMap& map);
// The hidden notifier, wired to the automator's pin of the patch-cable list.
void BuildPatchCableNotifier(ViewBase& view, HandleMap& map);
// A container whose nested view's presenter has a controller other than the container's
// gets a notifier of its own in that view.
void BuildSubViewNotifier(ModuleView& container, HandleMap& map);
// Wires one layout level, nested containers first: connections, pin defaults, parameter
// bindings, zeros.
void ConnectModules(ViewBase& view, const Json::Value& level, HandleMap& map);
// The module view made from this layout entry, in the view or a nested view; null for none.
ModuleView* findViewBuiltFrom(ViewBase& view, const Json::Value& entry);

} // namespace kx::gui

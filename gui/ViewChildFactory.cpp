// The view types' factories (IViewChildFactory.h).
#include <algorithm>
#include <cmath>

#include "gui/ConnectorView.h"
#include "gui/IViewChildFactory.h"
#include "gui/LayoutJson.h"
#include "gui/ModuleView.h"
#include "gui/ModuleViewStruct.h"
#include "gui/ModuleWiring.h"
#include "gui/StructureWires.h"
#include "gui/ViewBase.h"

namespace kx::gui {

namespace {

// The panel's background, sRGB.
constexpr uint8_t kPanelGrey = 211;

// The structure view's grid: lines 12 points apart on half points, the first at 23.5, every
// fifth one wider; none beyond ((extent - 48) / 60) x 60 + 24.
constexpr int32_t kGridSpacing = 12;
constexpr int32_t kGridFirst = 24;
constexpr int32_t kGridMajorEvery = 5;
constexpr uint8_t kStructureGrey = 172;
constexpr uint8_t kGridGrey = 176;

// Calls draw(position, major) for each grid line of one direction that touches [from, to].
template <class Draw>
void forGridLines(float extent, float from, float to, Draw draw)
{
    if (!std::isfinite(extent) || !std::isfinite(from) || !std::isfinite(to) || extent < 48.0f)
        return;
    const int64_t span = static_cast<int64_t>(std::min(extent, 1.0e9f)) - 48;
    const int64_t last = span / 60 * 60 + kGridFirst;
    const int64_t lines = (last - kGridFirst) / kGridSpacing + 1;
    // Only the lines whose width reaches into the region (the widest reaches 2 points out).
    const double first = std::ceil((static_cast<double>(from) - 2.0 - (kGridFirst - 0.5)) / kGridSpacing);
    const double end = std::floor((static_cast<double>(to) + 2.0 - (kGridFirst - 0.5)) / kGridSpacing);
    const auto firstLine = static_cast<int64_t>(std::clamp(first, 0.0, static_cast<double>(lines)));
    const auto lastLine = static_cast<int64_t>(std::clamp(end, -1.0, static_cast<double>(lines - 1)));
    for (int64_t k = firstLine; k <= lastLine; ++k)
        draw(static_cast<float>(kGridFirst + kGridSpacing * k) - 0.5f, k % kGridMajorEvery == 0);
}

void drawStructureBackground(KxmpDrawing::Graphics& g, const RectBase& view)
{
    g.Clear(KxmpDrawing::colorFromSrgb(kStructureGrey, kStructureGrey, kStructureGrey));
    // Zoomed far out the grid would be a grey haze.
    if (!(g.GetTransform()._11 > 0.5f))
        return;
    const RectBase dirty = g.GetAxisAlignedClip();
    const auto brush = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(kGridGrey, kGridGrey, kGridGrey));
    forGridLines(view.right - view.left, dirty.left, dirty.right, [&](float x, bool major) {
        g.DrawLine({x, dirty.top}, {x, dirty.bottom}, brush, major ? 3.0f : 1.0f);
    });
    forGridLines(view.bottom - view.top, dirty.top, dirty.bottom, [&](float y, bool major) {
        g.DrawLine({dirty.left, y}, {dirty.right, y}, brush, major ? 3.0f : 1.0f);
    });
}

// A module view made from a layout entry joins the map after what it built inside; a
// container's nested view with a controller of its own gets its own cable notifier first.
std::unique_ptr<IViewChild> entered(std::unique_ptr<ModuleView> view, HandleMap& map)
{
    BuildSubViewNotifier(*view, map);
    map.emplace(view->getModuleHandle(), view.get()); // the first view with a handle stays
    return view;
}

// Every view type draws user patch cables.
std::unique_ptr<ConnectorViewBase> patchCable(ViewBase* view, int32_t fromModule, int32_t fromPin)
{
    return std::make_unique<PatchCableView>(view, fromModule, fromPin, -1, -1, -1);
}

class PanelChildFactory final : public IViewChildFactory {
public:
    std::unique_ptr<IViewChild> makeChild(const Json::Value& entry, ViewBase* parent, HandleMap& map) const override
    {
        return entered(std::make_unique<ModuleViewPanel>(entry, parent, map), map);
    }
    IViewChild* startCable(ViewBase* view, CableType type, int32_t fromModule, int32_t fromPin,
                           PointBase point) const override
    {
        if (type != CableType::PatchCable)
            return nullptr;
        return pickUpNewCable(*view, patchCable(view, fromModule, fromPin), point);
    }
    std::unique_ptr<IViewChild> makeSelectionBox(ViewBase* parent, PointBase start) const override
    {
        return std::make_unique<SelectionDragBox>(parent, start);
    }
    void drawBackground(KxmpDrawing::Graphics& g, const RectBase&) const override
    {
        g.Clear(KxmpDrawing::colorFromSrgb(kPanelGrey, kPanelGrey, kPanelGrey));
    }
};

class StructureChildFactory final : public IViewChildFactory {
public:
    std::unique_ptr<IViewChild> makeChild(const Json::Value& entry, ViewBase* parent, HandleMap& map) const override
    {
        const std::string type = layout::textMember(entry, "type");
        if (type == "Line")
            return std::make_unique<ConnectorView2>(parent, entry);
        // A group draws itself as on the panel.
        if (type == "KX Structure Group2")
            return entered(std::make_unique<ModuleViewPanel>(entry, parent, map), map);
        return entered(std::make_unique<ModuleViewStruct>(entry, parent, map), map);
    }
    IViewChild* startCable(ViewBase* view, CableType type, int32_t fromModule, int32_t fromPin,
                           PointBase point) const override
    {
        std::unique_ptr<ConnectorViewBase> cable = type == CableType::PatchCable
                                                       ? patchCable(view, fromModule, fromPin)
                                                       : std::make_unique<ConnectorView2>(view, fromModule, fromPin);
        return pickUpNewCable(*view, std::move(cable), point);
    }
    std::unique_ptr<IViewChild> makeSelectionBox(ViewBase* parent, PointBase start) const override
    {
        return std::make_unique<SelectionDragBox>(parent, start);
    }
    void drawBackground(KxmpDrawing::Graphics& g, const RectBase& viewRect) const override
    {
        drawStructureBackground(g, viewRect);
    }
};

} // namespace

const IViewChildFactory& viewChildFactory(int32_t viewType)
{
    static const PanelChildFactory panel;
    static const StructureChildFactory structure;
    if (viewType == ViewBase::kStructureView)
        return structure;
    return panel;
}

} // namespace kx::gui

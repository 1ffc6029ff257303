/*
 * Draws the round socket of a patch point and decides which points hit it. Measuring, hit testing
 * and drawing all share the centre kCentre, so a change to it moves them together. The class
 * registers for the GUI side under the ids whose audio side is PatchPoint; the XML is registered
 * there, not here.
 */
#include "modules/PatchPointsGui.h"

#include <cmath>
#include <numbers>

#include "modules/ModuleRegistration.h"
#include "sdk/gui/Drawing.h"
#include "sdk/mp_registration.h"

namespace kx::modules {

using namespace KxmpDrawing;

int32_t PatchPointsGui::measure(MP1_SIZE /*availableSize*/, MP1_SIZE* returnDesiredSize)
{
    if (!returnDesiredSize)
        return kxmp::MP_FAIL;
    *returnDesiredSize = {2.0f * kCentre, 2.0f * kCentre};
    return kxmp::MP_OK;
}

// Compares squared distances, which needs no square root, and counts the rim as a hit. A point 3
// across and 4 down from the centre gives 9 + 16 = 25, a hit if radius_ is at least 5.
int32_t PatchPointsGui::hitTest(MP1_POINT point)
{
    const double dx = static_cast<double>(point.x) - kCentre;
    const double dy = static_cast<double>(point.y) - kCentre;
    return dx * dx + dy * dy <= radius_ * radius_ ? kxmp::MP_OK : kxmp::MP_FAIL;
}

// Angle 0 lies straight below the centre, and growing angles run anticlockwise on screen.
MP1_POINT PatchPointsGui::hexagonCorner(double angle)
{
    return {static_cast<float>(kCentre + 9.0 * std::sin(angle)), static_cast<float>(kCentre + 9.0 * std::cos(angle))};
}

int32_t PatchPointsGui::OnRender(KxmpDrawing_API::IMpDeviceContext* context)
{
    auto dc = kxmp::MpPtr<KxmpDrawing_API::IMpDeviceContext>::query(context, KxmpDrawing_API::KX_IID_DEVICECONTEXT_MPGUI);
    if (!dc)
        return kxmp::MP_FAIL;
    Graphics g(dc.get());
    constexpr MP1_POINT centre{kCentre, kCentre};

    // Painted back to front: the black hole must follow the white disc, which would cover it.
    auto brush = g.CreateSolidColorBrush(colorFromSrgb(255, 255, 255));
    g.FillEllipse({centre, 9.0f, 9.0f}, brush);
    brush.SetColor(colorFromSrgb(0, 0, 0));
    g.FillEllipse({centre, 5.0f, 5.0f}, brush);
    brush.SetColor(colorFromSrgb(128, 128, 128));
    g.DrawEllipse({centre, 9.5f, 9.5f}, brush, 1.0f);

    // Stays 0 without a host, which leaves the hexagon unturned.
    int32_t handle = 0;
    if (host2_)
        host2_->getHandle(handle);
    // The handle turns the hexagon: 5236 gives 0.5236 radians, about 30 degrees.
    const double a = handle * 0.0001;
    PathGeometry hexagon = g.GetFactory().CreatePathGeometry();
    GeometrySink sink = hexagon.Open();
    sink.BeginFigure(hexagonCorner(a));
    for (int k = 1; k < 6; ++k)
        sink.AddLine(hexagonCorner(a + k * std::numbers::pi / 3.0));
    sink.EndFigure();
    sink.Close();
    brush.SetColor(colorFromSrgb(100, 100, 100));
    g.DrawGeometry(hexagon, brush, 1.0f);
    return kxmp::MP_OK;
}

namespace {
const bool registered =
    RegisterPlugin(kxmp::kSideGui2, L"KX Patch Point out", &kxmp::makeSdkObject<PatchPointsGui>) == kxmp::MP_OK &&
    RegisterPlugin(kxmp::kSideGui2, L"KX Patch Point in", &kxmp::makeSdkObject<PatchPointsGuiIn>) == kxmp::MP_OK;
} // namespace

KX_MODULE_LINK_KEEPER(PatchPointsGui)

} // namespace kx::modules

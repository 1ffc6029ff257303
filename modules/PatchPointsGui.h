#pragma once
// The GUI parts of "KX Patch Point out" (PatchPointsGui) and "KX Patch Point in"
// (PatchPointsGuiIn): a socket 20 x 20 drawn as a white disc with a black hole, a grey rim and
// a grey hexagon turned by an angle taken from the module's handle (handle x 0.0001 rad), so
// neighbouring sockets do not look alike. A press within 9 of the centre hits; the cable drag
// itself is the module view's.
//
// UI thread only.
#include "sdk/gui/MpGuiBase2.h"

namespace kx::modules {

class PatchPointsGui : public kxmp_gui::MpGuiGfxBase {
public:
    static constexpr float kCentre = 10.0f;

    int32_t measure(KxmpDrawing_API::MP1_SIZE availableSize, KxmpDrawing_API::MP1_SIZE* returnDesiredSize) override;
    // 0 (hit) within the socket's radius of its centre, else -1.
    int32_t hitTest(KxmpDrawing_API::MP1_POINT point) override;
    int32_t OnRender(KxmpDrawing_API::IMpDeviceContext* context) override;

    // The hexagon's first corner, at angle a from straight down: (10 + 9 sin a, 10 + 9 cos a).
    static KxmpDrawing_API::MP1_POINT hexagonCorner(double angle);

private:
    double radius_ = 9.0;
};

class PatchPointsGuiIn : public PatchPointsGui {};

} // namespace kx::modules

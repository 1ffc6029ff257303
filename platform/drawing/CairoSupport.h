#pragma once
// Helpers shared by the Cairo drawing back-end: argument checks, matrices,
// colour conversion, the limits that keep Cairo out of its error state, and
// the private id through which the back-end recognises its own objects.
// UI thread only.

#include "sdk/gui/mp_drawing_api.h"

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace kx::platform::cairo {

class DrawingFactory;

// Cairo's own image limit is 32767 pixels a side; the pixel count is capped
// too, so a hostile size cannot ask for gigabytes (8192 x 8192 fits).
inline constexpr int32_t kMaxImageSide = 32767;
inline constexpr int64_t kMaxImagePixels = int64_t{1} << 26;
bool isValidImageSize(int64_t width, int64_t height);

// A stroke wider than this many device pixels is drawn this wide: Cairo's
// round caps and joins grow without bound with the width.
inline constexpr double kMaxDeviceStrokeWidth = 2.0e5;
// A dashed stroke that would cut into more pieces than this is drawn solid:
// Cairo walks every piece, even far outside the clip.
inline constexpr double kMaxDashPieces = 2.0e5;
// Text whose glyphs would be larger than this in device pixels, or smaller
// than the lower limit, is not drawn: the font engine cannot make a scaled
// font a little under 3000 pixels and up, and leaves Cairo in its error state.
inline constexpr double kMaxDeviceFontSize = 2048.0;
inline constexpr double kMinDeviceFontSize = 0.01;

inline bool isFinite(float v) { return std::isfinite(v); }
inline bool isFinite(const KxmpDrawing_API::MP1_POINT& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
inline bool isFinite(const KxmpDrawing_API::MP1_RECT& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

cairo_matrix_t toCairo(const KxmpDrawing_API::MP1_MATRIX_3X2& m);
KxmpDrawing_API::MP1_MATRIX_3X2 fromCairo(const cairo_matrix_t& m);
// Finite, invertible with some margin, and without scales or offsets so large
// that Cairo's fixed-point device space would overflow everywhere.
bool isUsableTransform(const KxmpDrawing_API::MP1_MATRIX_3X2& m);
// The smallest and largest stretch of the matrix's linear part (its singular values).
void matrixStretch(const cairo_matrix_t& m, double& smallest, double& largest);
// The bounding box of the rectangle's four corners after the matrix.
KxmpDrawing_API::MP1_RECT transformedBounds(const cairo_matrix_t& m, double left, double top, double right,
                                            double bottom);

// One colour component in linear light to the sRGB value the surfaces hold;
// NaN gives 0, the result is clamped to 0..1.
double linearToSurface(float linear);
double clampUnit(float v);
void setSourceLinear(cairo_t* cr, const KxmpDrawing_API::MP1_COLOR& color);

// Resources keep this link back to their factory. The factory clears it when
// it goes, so a resource that outlives its editor answers GetFactory with
// null instead of a dangling pointer. Atomic: caches shared by the editors of
// the process ask other editors' resources from other threads.
struct FactoryLink {
    std::atomic<DrawingFactory*> factory{nullptr};
};
using FactoryLinkPtr = std::shared_ptr<FactoryLink>;
int32_t answerFactory(const FactoryLinkPtr& link, KxmpDrawing_API::IMpFactory** out);

// Every object of this back-end answers this private id with its OwnObject
// part, so the device context can tell its own brushes, bitmaps, geometries
// and text formats from those of another origin without trusting RTTI of
// foreign code.
inline constexpr kxmp::MpGuid KX_IID_CAIRO_OWN_OBJECT = {
    0x5B8E21C4, 0x7D3A, 0x4F0B, {0x9C, 0x51, 0x2E, 0x84, 0x6A, 0x13, 0xD7, 0x4F}};

class OwnObject {
public:
    virtual ~OwnObject() = default;
};

// Answers the private id with the object's OwnObject part, one reference
// added through its interface.
inline bool answerOwnObject(OwnObject* own, kxmp::IMpUnknown* counted, const kxmp::MpGuid& iid, void** out)
{
    if (!out || !(iid == KX_IID_CAIRO_OWN_OBJECT))
        return false;
    *out = own;
    counted->addRef();
    return true;
}

// T when object is one of ours of that class, else null. Borrowed: the
// caller's own reference keeps it alive.
template <class T>
T* ownObject(const kxmp::IMpUnknown* object)
{
    if (!object)
        return nullptr;
    auto* unknown = const_cast<kxmp::IMpUnknown*>(object);
    void* found = nullptr;
    if (unknown->queryInterface(KX_IID_CAIRO_OWN_OBJECT, &found) != kxmp::MP_OK || !found)
        return nullptr;
    unknown->release();
    return dynamic_cast<T*>(static_cast<OwnObject*>(found));
}

// A Cairo context on a 1 x 1 surface for hit tests and measuring paths.
class ScratchContext {
public:
    ScratchContext();
    ~ScratchContext();
    ScratchContext(const ScratchContext&) = delete;
    ScratchContext& operator=(const ScratchContext&) = delete;
    cairo_t* get() const { return cr_; }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

} // namespace kx::platform::cairo

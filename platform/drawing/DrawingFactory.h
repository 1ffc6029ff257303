#pragma once
// The drawing back-end on Cairo and Pango: map of its objects.
//
//   DrawingFactory       IMpFactory2: path geometries, text formats, images,
//                        stroke styles, font family names; owns the Pango
//                        font map. One per editor view (or headless canvas).
//   GraphicsContext      IMpDeviceContext on a Cairo surface: brushes, shapes,
//                        bitmaps, text, transform and clip stack.
//   bitmapRenderTarget   the off-screen context on its own image.
//   PathGeometry, GeometrySink, StrokeStyle, TextFormat, Bitmap,
//   bitmapPixels, brushes and stop collections: the resources.
//   ImageCanvas          a factory and a context on an image, for headless
//                        drawing and PNG snapshots (see ImageCanvas.h).
//
// Everything draws into Cairo image surfaces in device pixels (one point is
// one pixel). Colours cross the contract in linear light and are stored as
// sRGB. No call leaves Cairo in its error state: arguments that would (a
// singular transform, a bad dash pattern, a negative width, sizes beyond
// Cairo's limits, non-finite numbers) are refused with MP_FAIL, and a
// context that still finds Cairo in error starts a fresh Cairo context with
// its clip and transform and counts it.
// UI thread only.

#include "platform/drawing/CairoSupport.h"
#include "sdk/gui/mp_drawing_api.h"

#include <cairo.h>
#include <pango/pango.h>

#include <string>
#include <vector>

namespace kx::foundation {
class BundleInfo;
}

namespace kx::platform::cairo {

class DrawingFactory final : public KxmpDrawing_API::IMpFactory2 {
public:
    struct Options {
        // Only the DejaVu core faces (sans, serif, mono), hinting off, so text
        // measures and renders the same on every machine (tests, snapshots).
        // Otherwise the process's fontconfig set-up.
        bool pinnedFonts = false;
        // Where "res://" images are read; the plug-in's bundle when null.
        const kx::foundation::BundleInfo* bundle = nullptr;
    };

    DrawingFactory();
    explicit DrawingFactory(const Options& options);
    ~DrawingFactory();
    DrawingFactory(const DrawingFactory&) = delete;
    DrawingFactory& operator=(const DrawingFactory&) = delete;

    // Owned by its holder: addRef and release count nothing. Answers
    // IMpUnknown and both factory ids.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    int32_t CreatePathGeometry(KxmpDrawing_API::IMpPathGeometry** pathGeometry) override;
    int32_t CreateTextFormat(const char* fontFamilyName, void* fontCollection, KxmpDrawing_API::MP1_FONT_WEIGHT fontWeight,
                             KxmpDrawing_API::MP1_FONT_STYLE fontStyle, KxmpDrawing_API::MP1_FONT_STRETCH fontStretch,
                             float fontSize, void* localeName, KxmpDrawing_API::IMpTextFormat** textFormat) override;
    // MP_FAIL for a negative size or one beyond isValidImageSize. A zero
    // width or height gives a bitmap without an image.
    int32_t CreateImage(int32_t width, int32_t height, KxmpDrawing_API::IMpBitmap** returnDiBitmap) override;
    // "res://" + a name: that file of the bundle's Resources folder (names
    // that would leave it are refused); anything else: a file path. PNG only.
    // MP_FAIL and null when nothing could be read or decoded.
    int32_t LoadImageU(const char* uri, KxmpDrawing_API::IMpBitmap** returnDiBitmap) override;
    int32_t CreateStrokeStyle(const KxmpDrawing_API::MP1_STROKE_STYLE_PROPERTIES* strokeStyleProperties, float* dashes,
                              int32_t dashesCount, KxmpDrawing_API::IMpStrokeStyle** strokeStyle) override;
    // The installed families sorted by name, the generic ones included.
    int32_t GetFontFamilyName(int32_t fontIndex, kxmp::IString* returnString) override;

    // Back-end side.
    PangoFontMap* fontMap() const { return fontMap_; }
    const cairo_font_options_t* fontOptions() const { return fontOptions_; }
    // A family the font system knows (case-insensitive), or a generic one.
    bool hasFamily(const std::string& family);
    const FactoryLinkPtr& link() const { return link_; }

private:
    const std::vector<std::string>& families();

    FactoryLinkPtr link_;
    const kx::foundation::BundleInfo* bundle_;
    PangoFontMap* fontMap_ = nullptr;
    cairo_font_options_t* fontOptions_ = nullptr;
    std::vector<std::string> families_; // filled on first use
};

} // namespace kx::platform::cairo

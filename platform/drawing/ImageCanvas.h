#pragma once
// Headless drawing: a drawing factory and a device context on an image of a
// given size, for tests, snapshots and the headless editor.
//
//   cairo::ImageCanvas canvas(300, 200, {.pinnedFonts = true});
//   view->OnRender(canvas.context());          // or draw through KxmpDrawing::Graphics
//   canvas.writePng("/tmp/panel.png");
//   auto p = canvas.pixel(10, 20);             // sRGB bytes, straight alpha
//
// The image starts transparent; the context's base clip is the whole image.
// pinnedFonts gives the same text on every machine (see PinnedFonts.h).
// A bitmap of another target (IMpBitmapRenderTarget::GetBitmap) is written
// with writeBitmapPng. UI thread only.

#include "platform/drawing/DrawingFactory.h"
#include "platform/drawing/GraphicsContext.h"
#include "sdk/gui/mp_drawing_api.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kx::platform::cairo {

struct Rgba8 {
    uint8_t r, g, b, a;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

class ImageCanvas {
public:
    // A size beyond isValidImageSize gives a 0 x 0 canvas (valid() false).
    ImageCanvas(int32_t width, int32_t height, const DrawingFactory::Options& options = {});
    ~ImageCanvas();
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;

    bool valid() const { return width_ > 0 && height_ > 0; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // What OnRender takes; lives as long as the canvas.
    KxmpDrawing_API::IMpDeviceContext* context() { return context_.get(); }
    GraphicsContext& graphicsContext() { return *context_; }
    DrawingFactory& factory() { return factory_; }
    cairo_surface_t* surface() const { return surface_; }

    // The pixel at (x, y) as sRGB bytes with straight alpha; all zero outside.
    Rgba8 pixel(int32_t x, int32_t y) const;
    // Fills the whole image with one colour (sRGB bytes, straight alpha),
    // replacing what was there.
    void fill(Rgba8 color);
    bool writePng(const std::string& path) const;

private:
    DrawingFactory factory_;
    int32_t width_;
    int32_t height_;
    cairo_surface_t* surface_;
    std::unique_ptr<GraphicsContext> context_;
};

// Writes a bitmap's image as PNG; false for a foreign bitmap, one without an
// image, or a failed write.
bool writeBitmapPng(KxmpDrawing_API::IMpBitmap* bitmap, const std::string& path);

} // namespace kx::platform::cairo

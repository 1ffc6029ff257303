/*
 * Keeps one ARGB32 Cairo image that a GraphicsContext draws into and that can be read back as
 * pixels or PNG. The context, fill, pixel and writePng all share that surface. A refused size
 * becomes a 0 x 0 image, for which pixel returns zeros and writePng false.
 */
#include "platform/drawing/ImageCanvas.h"

#include "platform/drawing/Bitmap.h"

namespace kx::platform::cairo {

ImageCanvas::ImageCanvas(int32_t width, int32_t height, const DrawingFactory::Options& options)
    : factory_(options), width_(isValidImageSize(width, height) ? width : 0),
      height_(isValidImageSize(width, height) ? height : 0),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)),
      context_(std::make_unique<GraphicsContext>(
          factory_, surface_,
          KxmpDrawing_API::MP1_RECT{0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_)}))
{
}

ImageCanvas::~ImageCanvas()
{
    // The context goes first because it draws into the surface released next.
    context_.reset();
    cairo_surface_destroy(surface_);
}

Rgba8 ImageCanvas::pixel(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return {0, 0, 0, 0};
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) +
                               static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_);
    const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
    const uint32_t a = v >> 24;
    // Cairo stores colour multiplied by alpha; this divides it out, rounding to nearest: 64 at
    // alpha 128 gives (16320 + 64) / 128 = 128.
    auto straight = [a](uint32_t premultiplied) {
        return static_cast<uint8_t>(a == 0 ? 0 : (premultiplied * 255 + a / 2) / a);
    };
    return {straight((v >> 16) & 0xFF), straight((v >> 8) & 0xFF), straight(v & 0xFF), static_cast<uint8_t>(a)};
}

// A separate Cairo context keeps the drawing context's clip and transform out of the fill.
void ImageCanvas::fill(Rgba8 color)
{
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_rgba(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0);
    // SOURCE replaces alpha as well; the default operator would blend.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
}

bool ImageCanvas::writePng(const std::string& path) const
{
    return valid() && cairo::writePng(surface_, path);
}

bool writeBitmapPng(KxmpDrawing_API::IMpBitmap* bitmap, const std::string& path)
{
    const Bitmap* own = ownObject<Bitmap>(bitmap);
    return own && own->image() && writePng(own->image(), path);
}

} // namespace kx::platform::cairo

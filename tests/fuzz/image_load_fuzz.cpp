// Image files as the drawing back-end reads them (skins, media): arbitrary
// bytes through the PNG reader, and what loads is drawn, brushed and locked.
#include "platform/drawing/Bitmap.h"
#include "platform/drawing/ImageCanvas.h"
#include "sdk/mp_ptr.h"
#include "support/font_library_leaks.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace KxmpDrawing_API;
using kxmp::MpPtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cairo_surface_t* image = kx::platform::cairo::decodePng(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!image)
        return 0;
    kx::platform::cairo::ImageCanvas canvas(16, 16);
    auto bitmap = MpPtr<IMpBitmap>::attach(new kx::platform::cairo::Bitmap(canvas.factory().link(), image));
    IMpDeviceContext* dc = canvas.context();
    const MP1_RECT all{0, 0, 16, 16};
    dc->DrawBitmap(bitmap.get(), &all, 1.0f, 1, nullptr);
    MpPtr<IMpBitmapBrush> brush;
    dc->CreateBitmapBrush(bitmap.get(), nullptr, nullptr, brush.put());
    dc->FillRectangle(&all, brush.get());
    MpPtr<IMpBitmapPixels> pixels;
    if (bitmap->lockPixels(pixels.put(), MP1_BITMAP_LOCK_READ | MP1_BITMAP_LOCK_WRITE) == kxmp::MP_OK)
        pixels->getAddress()[0] ^= 0xFF;
    if (canvas.graphicsContext().errorRecoveries() != 0)
        std::abort();
    return 0;
}

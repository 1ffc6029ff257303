#pragma once
// Bitmaps and pixel locks.
//
// A Bitmap holds a Cairo ARGB32 image surface (or none: a zero-sized image),
// one pixel per drawing unit. Images come from PNG bytes (files and bundle
// resources, through the factory's LoadImageU), from CreateImage, or from an
// off-screen target (sharing its surface).
//
// lockPixels copies the image into a buffer in the contract's layout: rows of
// width x 4 bytes, each pixel R, G, B, A with the colour premultiplied by
// alpha, sRGB values as the image holds them (Cairo keeps B, G, R, A in
// memory on little-endian machines, so bytes are swapped both ways). A lock
// holds a reference to its bitmap; when the last reference to a write lock
// goes, its buffer becomes the bitmap's new image (the old surface stays with
// whoever else holds it, such as an off-screen target or a bitmap brush).
// UI thread only.

#include "platform/drawing/CairoSupport.h"
#include "sdk/MpRefCounted.h"
#include "sdk/gui/mp_drawing_api.h"
#include "sdk/mp_ptr.h"

#include <cairo.h>

#include <string>
#include <string_view>
#include <vector>

namespace kx::platform::cairo {

// An ARGB32 image of PNG bytes (one reference for the caller), or null when
// the bytes are not a PNG or the image is beyond isValidImageSize.
cairo_surface_t* decodePng(std::string_view bytes);
// Writes the image as a PNG file; false on failure.
bool writePng(cairo_surface_t* image, const std::string& path);

class Bitmap final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpBitmap>, public OwnObject {
public:
    // Takes over the caller's reference to image; null or zero-sized means
    // a bitmap without an image.
    Bitmap(FactoryLinkPtr factory, cairo_surface_t* image);
    ~Bitmap() override;

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;
    KxmpDrawing_API::MP1_SIZE GetSizeF() override;
    // Not supported: MP_FAIL, *pixels null.
    int32_t lockPixelsOld(KxmpDrawing_API::IMpBitmapPixels** pixels, bool alphaPremultiplied) override;
    int32_t unusedBitmapSlot() override { return kxmp::MP_FAIL; }
    int32_t GetSize(KxmpDrawing_API::MP1_SIZE_U* size) override;
    // flags: 1 read (the image is copied in), 2 write (the buffer replaces
    // the image on release), 3 both; a write-only buffer starts transparent.
    // MP_FAIL and null for a bitmap without an image.
    int32_t lockPixels(KxmpDrawing_API::IMpBitmapPixels** pixels, int32_t flags) override;

    // Back-end side: the image, or null when there is none (not referenced).
    cairo_surface_t* image() const { return image_; }
    int32_t width() const;
    int32_t height() const;
    // Takes over the reference to the new image and drops the old one.
    void replaceImage(cairo_surface_t* image);

private:
    FactoryLinkPtr factory_;
    cairo_surface_t* image_ = nullptr;
};

class bitmapPixels final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpBitmapPixels> {
public:
    static constexpr int32_t kPixelFormatRgbaPremultiplied = 1;

    bitmapPixels(Bitmap& bitmap, int32_t flags);
    ~bitmapPixels() override;

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    uint8_t* getAddress() const override { return const_cast<uint8_t*>(buffer_.data()); }
    int32_t getBytesPerRow() const override { return width_ * 4; }
    int32_t getPixelFormat() const override { return kPixelFormatRgbaPremultiplied; }

private:
    kxmp::MpPtr<Bitmap> bitmap_; // keeps the bitmap alive until the write-back
    int32_t flags_;
    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> buffer_;
};

} // namespace kx::platform::cairo

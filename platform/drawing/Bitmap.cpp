/*
 * Decodes PNG bytes into ARGB32 Cairo surfaces, keeps such a surface inside a bitmap object and
 * hands out its pixels through lock objects. Surface ownership passes through replaceImage, which
 * the constructor and a finished write lock both use, so a bitmap ends up with a usable image or
 * with none. A lock does its copying in its constructor and destructor: edits to its buffer stay
 * invisible to the bitmap until the last reference to the lock is released.
 */
#include "platform/drawing/Bitmap.h"

#include <algorithm>
#include <cstring>

namespace kx::platform::cairo {

using namespace KxmpDrawing_API;

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
// int after moving up 24 bits. Bytes 00 00 01 02 give 258.
uint32_t bigEndian32(const unsigned char* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct ByteReader {
    std::string_view bytes;
    size_t position = 0;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* reader = static_cast<ByteReader*>(closure);
    // The subtraction cannot wrap, because position advances only after this test has passed. A
    // short read fails whole and leaves position where it was.
    if (reader->bytes.size() - reader->position < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->position, length);
    reader->position += length;
    return CAIRO_STATUS_SUCCESS;
}

bool hasPixels(cairo_surface_t* image)
{
    return image && cairo_image_surface_get_width(image) > 0 && cairo_image_surface_get_height(image) > 0;
}

} // namespace

cairo_surface_t* decodePng(std::string_view bytes)
{
    // The size from the header chunk, checked before the decoder allocates.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The 24 bytes are the signature (8), chunk length (4), chunk type (4), width (4) and height
    // (4). The size test must come first, as the later tests and the size reads index up to byte
    // 23.
    if (bytes.size() < 24 || std::memcmp(p, kPngSignature, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0)
        return nullptr;
    if (!isValidImageSize(bigEndian32(p + 16), bigEndian32(p + 20)))
        return nullptr;

    ByteReader reader{bytes};
    cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(readBytes, &reader);
    // Cairo reports failure through a surface in an error state, not a null pointer, so the status
    // is what tells, and that surface is still released.
    if (cairo_surface_status(decoded) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(decoded);
        return nullptr;
    }
    if (cairo_image_surface_get_format(decoded) == CAIRO_FORMAT_ARGB32)
        return decoded;

    // Opaque and grey images decode to other formats; pixel locks want one.
    const int w = cairo_image_surface_get_width(decoded);
    const int h = cairo_image_surface_get_height(decoded);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, decoded, 0, 0);
    // SOURCE copies colour and alpha as they are instead of blending them over the new surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(decoded);
    // One check is enough for the conversion surface: if its creation failed, the drawing calls
    // above did nothing.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    return image;
}

bool writePng(cairo_surface_t* image, const std::string& path)
{
    if (!image || cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_surface_flush(image);
    return cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Bitmap::Bitmap(FactoryLinkPtr factory, cairo_surface_t* image) : factory_(std::move(factory))
{
    replaceImage(image);
}

Bitmap::~Bitmap()
{
    if (image_)
        cairo_surface_destroy(image_);
}

// The reference is consumed on every path, stored or released, so callers must not release it
// afterwards. The old image goes first, so passing the surface already held requires a further
// reference. An unusable new image leaves the bitmap empty.
void Bitmap::replaceImage(cairo_surface_t* image)
{
    if (image_)
        cairo_surface_destroy(image_);
    image_ = nullptr;
    if (hasPixels(image) && cairo_surface_status(image) == CAIRO_STATUS_SUCCESS)
        image_ = image;
    else if (image)
        cairo_surface_destroy(image);
}

int32_t Bitmap::width() const
{
    return image_ ? cairo_image_surface_get_width(image_) : 0;
}

int32_t Bitmap::height() const
{
    return image_ ? cairo_image_surface_get_height(image_) : 0;
}

int32_t Bitmap::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    // Ids that answerOwnObject does not answer go on to the two interface ids below.
    if (answerOwnObject(this, this, iid, out))
        return kxmp::MP_OK;
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_BITMAP_MPGUI);
}

int32_t Bitmap::GetFactory(IMpFactory** factory)
{
    return answerFactory(factory_, factory);
}

MP1_SIZE Bitmap::GetSizeF()
{
    return {static_cast<float>(width()), static_cast<float>(height())};
}

int32_t Bitmap::lockPixelsOld(IMpBitmapPixels** pixels, bool)
{
    if (pixels)
        *pixels = nullptr;
    return kxmp::MP_FAIL;
}

int32_t Bitmap::GetSize(MP1_SIZE_U* size)
{
    // A bitmap without an image succeeds here with 0 x 0; only a null pointer fails.
    if (!size)
        return kxmp::MP_FAIL;
    *size = {static_cast<uint32_t>(width()), static_cast<uint32_t>(height())};
    return kxmp::MP_OK;
}

int32_t Bitmap::lockPixels(IMpBitmapPixels** pixels, int32_t flags)
{
    if (!pixels)
        return kxmp::MP_FAIL;
    *pixels = nullptr;
    if (!image_)
        return kxmp::MP_FAIL;
    *pixels = new bitmapPixels(*this, flags);
    return kxmp::MP_OK;
}

// The buffer's size depends on width_ and height_, which are declared before it and so are set
// first. The rows are packed: 3 x 2 pixels take 24 bytes.
bitmapPixels::bitmapPixels(Bitmap& bitmap, int32_t flags)
    : bitmap_(&bitmap), flags_(flags), width_(bitmap.width()), height_(bitmap.height()),
      buffer_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0)
{
    if ((flags_ & MP1_BITMAP_LOCK_READ) == 0)
        return;
    cairo_surface_t* image = bitmap.image();
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    uint8_t* out = buffer_.data();
    for (int y = 0; y < height_; ++y) {
        // Rows start at multiples of Cairo's stride, which may be wider than width x 4; the buffer
        // has no such padding.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width_; ++x, out += 4) {
            // Shifting the whole word makes the result independent of the machine's byte order:
            // 0x80402010 is stored as 40 20 10 80.
            const uint32_t v = row[x]; // A R G B, most significant first
            out[0] = static_cast<uint8_t>(v >> 16);
            out[1] = static_cast<uint8_t>(v >> 8);
            out[2] = static_cast<uint8_t>(v);
            out[3] = static_cast<uint8_t>(v >> 24);
        }
    }
}

// Without the write flag the edits are dropped. If no surface can be made, the bitmap keeps its
// old image, and a destructor has no way to report that. Of two write locks on one bitmap, the one
// released last decides the whole image.
bitmapPixels::~bitmapPixels()
{
    if ((flags_ & MP1_BITMAP_LOCK_WRITE) == 0)
        return;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return;
    }
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const uint8_t* in = buffer_.data();
    for (int y = 0; y < height_; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width_; ++x, in += 4) {
            // Premultiplied colour cannot exceed alpha; clamp what a writer got wrong.
            const uint32_t a = in[3];
            // Bytes FF 80 10 with alpha 80 become 0x80808010: red is cut down to the alpha, the
            // others already fit.
            row[x] = (a << 24) | (uint32_t{std::min<uint8_t>(in[0], in[3])} << 16) |
                     (uint32_t{std::min<uint8_t>(in[1], in[3])} << 8) | std::min<uint8_t>(in[2], in[3]);
        }
    }
    // Cairo has to be told that its memory was written directly, or it may go on using what it
    // knew before.
    cairo_surface_mark_dirty(image);
    // Hands over the reference from the create call. bitmap_ is still valid, since members are
    // destroyed after this body.
    bitmap_->replaceImage(image);
}

int32_t bitmapPixels::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_BITMAP_PIXELS_MPGUI);
}

} // namespace kx::platform::cairo

#pragma once
// Text formats: font choice, measuring, metrics and laying text into a
// rectangle, on Pango.
//
// A format resolves its family once: families that layouts commonly name but
// Linux lacks are substituted by generic families (table below), and a family
// the font system does not know falls back to "sans-serif". Sizes are absolute: at
// 72 dpi one point is one pixel. Each format owns a Pango context on its
// factory's font map (which it keeps alive) with hinting off and glyph
// positions unrounded, so text measures the same at any transform.
//
//   requested             used
//   "Tahoma"              "sans-serif"
//   "MS Sans Serif"       "sans-serif"
//   "Lucida Sans Unicode" "sans-serif"
//   "MS Serif"            "serif"
//   "Palatino Linotype"   "serif"
//   "Book Antiqua"        "serif"
//   "Lucida Console"      "monospace"
//
// Cairo (1.16) puts each glyph image on a whole device pixel, so drawn text
// sits within half a pixel of where it is laid out.
//
// Text arrives as UTF-8 with a length; it is cut at the length (or at a NUL
// within it) and invalid sequences become U+FFFD before Pango sees them.
// UI thread only.

#include "platform/drawing/CairoSupport.h"
#include "sdk/MpRefCounted.h"
#include "sdk/gui/mp_drawing_api.h"

#include <cairo.h>
#include <pango/pango.h>

#include <string>
#include <string_view>

namespace kx::platform::cairo {

class DrawingFactory;

// The family the table gives for a requested one (exact, case-sensitive
// match); any other name unchanged.
std::string substituteFontFamily(const std::string& requested);
// The weight asked of the font system: the requested weight rounded to the
// nearest hundred ((w + 50) / 100, truncating), clamped to 100..900.
int32_t fontWeightFor(int32_t requested);
// The text as Pango may take it: length bytes (up to the first NUL when
// length is negative), cut at a NUL inside, invalid UTF-8 replaced.
std::string validUtf8(const char* text, int32_t length);

class TextFormat final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpTextFormat>, public OwnObject {
public:
    // Largest font size taken, in points.
    static constexpr float kMaxFontSize = 4096.0f;

    // A new format with one reference in *out; MP_FAIL (null) for a size
    // that is not finite, not positive or above kMaxFontSize. A null or
    // empty family means "sans-serif". Style 2 is italic, any other upright;
    // the stretch is not used (the pinned faces have one width).
    static int32_t create(DrawingFactory& factory, const char* fontFamilyName, int32_t weight, int32_t style,
                          int32_t stretch, float fontSize, KxmpDrawing_API::IMpTextFormat** out);
    ~TextFormat() override;

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    // 0, 1 and 2 align; other values are stored and act as leading.
    int32_t SetTextAlignment(KxmpDrawing_API::MP1_TEXT_ALIGNMENT textAlignment) override;
    int32_t SetParagraphAlignment(KxmpDrawing_API::MP1_PARAGRAPH_ALIGNMENT paragraphAlignment) override;
    int32_t SetWordWrapping(KxmpDrawing_API::MP1_WORD_WRAPPING wordWrapping) override;
    // The size of the text laid out on one line per line break; with legacy
    // placement off the height is less the extra height.
    int32_t GetTextExtentU(const char* utf8String, int32_t stringLength, KxmpDrawing_API::MP1_SIZE* size) override;
    int32_t GetFontMetrics(KxmpDrawing_API::MP1_FONT_METRICS* metrics) override;
    // Only -512 is taken: it turns legacy placement off (the baseline is
    // snapped to a half-pixel grid). Any other value: MP_NOSUPPORT.
    int32_t SetLineSpacing(float lineSpacing, float baseline) override;

    // Back-end side.
    const std::string& family() const { return family_; }
    int32_t weight() const { return weight_; }
    // The family and weight of the face the font system picked.
    std::string resolvedFamily() const;
    int32_t resolvedWeight() const;
    // Lays the text into rect and shows it with cr's current source
    // (DrawTextU). Option 2 clips to the rectangle and keeps no-wrap text
    // from widening it.
    int32_t draw(cairo_t* cr, std::string_view text, const KxmpDrawing_API::MP1_RECT& rect, int32_t options);

private:
    TextFormat(DrawingFactory& factory, std::string family, int32_t weight, int32_t style, float size);
    PangoLayout* makeLayout(std::string_view text) const;
    KxmpDrawing_API::MP1_SIZE measure(std::string_view text) const;
    float inkTop(const char* text) const;
    void readMetrics();

    std::string family_;
    int32_t weight_;
    int32_t textAlignment_ = 0;
    int32_t paragraphAlignment_ = 0;
    int32_t wordWrapping_ = 0;
    float size_;
    bool legacyPlacement_ = true;
    float extraHeight_ = 0.0f;
    float baselineSnapOffset_ = 1.0f;
    KxmpDrawing_API::MP1_FONT_METRICS metrics_{};
    PangoContext* context_ = nullptr;
    PangoFontDescription* font_ = nullptr;
};

} // namespace kx::platform::cairo

/*
 * Turns a font request into a Pango context and font description that serve both measuring and
 * drawing. create settles size and family; the constructor reads the font metrics and derives two
 * corrections from them, extraHeight_ and baselineSnapOffset_. These apply while legacyPlacement_
 * is off, which SetLineSpacing brings about: GetTextExtentU and draw then take the extra height
 * off, and draw also snaps the baseline. Each measurement or drawing makes a new layout on the
 * shared context, so draw has to clear the transform it leaves there.
 */
#include "platform/drawing/TextFormat.h"

#include "foundation/UnicodeConversions.h"
#include "platform/drawing/DrawingFactory.h"

#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace kx::platform::cairo {
using namespace foundation;
using namespace KxmpDrawing_API;

namespace {

// Pango counts in 1/1024 of a unit: 1536 becomes 1.5.
float fromPango(int units)
{
    return static_cast<float>(units) / PANGO_SCALE;
}

// Metrics and shaping depend on the language; fix it so the process's
// locale does not change them.
PangoLanguage* textLanguage()
{
    return pango_language_from_string("en");
}

} // namespace

// The match is exact and case-sensitive; a name outside the table comes back unchanged and is
// checked against the installed families in create.
std::string substituteFontFamily(const std::string& requested)
{
    static const std::map<std::string, std::string> table = {
        {"Tahoma", "sans-serif"},      {"MS Sans Serif", "sans-serif"}, {"Lucida Sans Unicode", "sans-serif"},
        {"MS Serif", "serif"},         {"Palatino Linotype", "serif"},  {"Book Antiqua", "serif"},
        {"Lucida Console", "monospace"},
    };
    const auto found = table.find(requested);
    return found == table.end() ? requested : found->second;
}

// Rounds to the nearest hundred from 100 to 900: 449 gives 400, 450 gives 500, and 0 or a negative
// value gives 100. The 64-bit sum keeps the largest int32 from overflowing.
int32_t fontWeightFor(int32_t requested)
{
    const int64_t hundreds = (int64_t{requested} + 50) / 100;
    return static_cast<int32_t>(std::clamp<int64_t>(hundreds, 1, 9) * 100);
}

std::string validUtf8(const char* text, int32_t length)
{
    if (!text)
        return {};
    // A negative length means NUL-terminated; otherwise the length is an upper limit and an
    // earlier NUL still ends the text.
    const size_t size = length < 0 ? std::strlen(text) : ::strnlen(text, static_cast<size_t>(length));
    std::string_view view(text, size);
    if (g_utf8_validate(view.data(), static_cast<gssize>(view.size()), nullptr))
        return std::string(view);
    // Malformed text alone takes this detour through wide characters; Pango expects valid UTF-8.
    return WStringToUtf8(Utf8ToWstring(view));
}

int32_t TextFormat::create(DrawingFactory& factory, const char* fontFamilyName, int32_t weight, int32_t style,
                           int32_t, float fontSize, IMpTextFormat** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (!std::isfinite(fontSize) || !(fontSize > 0.0f) || fontSize > kMaxFontSize)
        return kxmp::MP_FAIL;
    std::string family = substituteFontFamily(validUtf8(fontFamilyName, -1));
    // An empty or unknown family does not fail the call; it becomes the generic sans-serif.
    if (family.empty() || !factory.hasFamily(family))
        family = "sans-serif";
    *out = new TextFormat(factory, std::move(family), weight, style, fontSize);
    return kxmp::MP_OK;
}

// The order of the steps counts: makeLayout needs context_ and font_, readMetrics may measure ink
// with them, and the two corrections need the finished metrics.
TextFormat::TextFormat(DrawingFactory& factory, std::string family, int32_t weight, int32_t style, float size)
    : family_(std::move(family)), weight_(weight), size_(size)
{
    context_ = pango_font_map_create_context(factory.fontMap());
    pango_cairo_context_set_font_options(context_, factory.fontOptions());
    pango_cairo_context_set_resolution(context_, 72.0);
    // Keeps fractional glyph advances; rounding them would make text widths depend on whole
    // pixels.
    pango_context_set_round_glyph_positions(context_, FALSE);
    pango_context_set_language(context_, textLanguage());

    font_ = pango_font_description_new();
    pango_font_description_set_family(font_, family_.c_str());
    pango_font_description_set_weight(font_, static_cast<PangoWeight>(fontWeightFor(weight)));
    pango_font_description_set_style(font_, style == static_cast<int32_t>(MP1_FONT_STYLE::Italic) ? PANGO_STYLE_ITALIC
                                                                                                 : PANGO_STYLE_NORMAL);
    // An absolute size is in device units, so the context's resolution does not scale it.
    pango_font_description_set_absolute_size(font_, static_cast<double>(size) * PANGO_SCALE);

    readMetrics();
    extraHeight_ = measure("A").height - (metrics_.ascent + metrics_.descent);
    // A descent of 3.7 has the fraction 0.7 and gives 0.5; a descent of 3.2 gives 1.0.
    baselineSnapOffset_ = metrics_.descent - std::floor(metrics_.descent) > 0.5f ? 0.5f : 1.0f;
}

TextFormat::~TextFormat()
{
    pango_font_description_free(font_);
    g_object_unref(context_);
}

int32_t TextFormat::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (answerOwnObject(this, this, iid, out))
        return kxmp::MP_OK;
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_TEXTFORMAT_MPGUI);
}

// The caller owns the layout and must unref it. The text need not end in NUL, as its size is
// passed along.
PangoLayout* TextFormat::makeLayout(std::string_view text) const
{
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, font_);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

// No width is set on the layout, so lines break at line separators in the text and nowhere else.
MP1_SIZE TextFormat::measure(std::string_view text) const
{
    PangoLayout* layout = makeLayout(text);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {fromPango(logical.width), fromPango(logical.height)};
}

// The top of the text's ink relative to the baseline (negative above it).
float TextFormat::inkTop(const char* text) const
{
    // Both values count down from the layout's top: ink at 2 and a baseline at 10 give -8.
    PangoLayout* layout = makeLayout(text);
    PangoRectangle ink;
    pango_layout_get_extents(layout, &ink, nullptr);
    const int baseline = pango_layout_get_baseline(layout);
    g_object_unref(layout);
    return fromPango(ink.y - baseline);
}

// From the font's own tables, through HarfBuzz as Pango lays text out:
// Pango's metrics call would also shape a sample text to estimate character
// widths, which costs more than everything else a format needs.
void TextFormat::readMetrics()
{
    PangoFont* font = pango_context_load_font(context_, font_);
    hb_font_t* hb = font ? pango_font_get_hb_font(font) : nullptr;
    int xScale = 0, yScale = 0;
    if (hb)
        hb_font_get_scale(hb, &xScale, &yScale);
    // Without a usable font the scale stays 0 and the values below are left as they were.
    if (yScale != 0) {
        // Values come in the font's scale; yScale of them make one em, which is size_ pixels.
        const float toPixels = size_ / static_cast<float>(yScale);
        hb_font_extents_t extents{};
        hb_font_get_h_extents(hb, &extents);
        metrics_.ascent = static_cast<float>(extents.ascender) * toPixels;
        // HarfBuzz gives the descender as negative below the baseline, the metrics want it
        // positive: at size 12 and scale 12288, -3072 becomes 3.
        metrics_.descent = -static_cast<float>(extents.descender) * toPixels;
        metrics_.lineGap = std::max(0.0f, static_cast<float>(extents.line_gap) * toPixels);
        // Takes the value from the font's tables, or the fallback when the font has none. The
        // fallback is an argument, so the inkTop calls below run either way.
        auto position = [&](hb_ot_metrics_tag_t tag, float fallback) {
            hb_position_t value = 0;
            return hb_ot_metrics_get_position(hb, tag, &value) ? static_cast<float>(value) * toPixels : fallback;
        };
        metrics_.capHeight = position(HB_OT_METRICS_TAG_CAP_HEIGHT, -inkTop("H"));
        metrics_.xHeight = position(HB_OT_METRICS_TAG_X_HEIGHT, -inkTop("x"));
        // Positive above the baseline, as Pango gives it.
        metrics_.underlinePosition = position(HB_OT_METRICS_TAG_UNDERLINE_OFFSET, -0.1f * size_);
        metrics_.underlineThickness = position(HB_OT_METRICS_TAG_UNDERLINE_SIZE, 0.05f * size_);
    }
    // The HarfBuzz font belongs to the Pango font, so this release must follow its last use.
    if (font)
        g_object_unref(font);
    metrics_.strikethroughPosition = metrics_.xHeight / 2.0f;
    metrics_.strikethroughThickness = metrics_.underlineThickness;
}

// Names the face the font map really picked, which can differ from family_. The name belongs to
// the description and is copied before that is freed.
std::string TextFormat::resolvedFamily() const
{
    PangoFont* font = pango_context_load_font(context_, font_);
    if (!font)
        return {};
    PangoFontDescription* d = pango_font_describe(font);
    std::string family = pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
    pango_font_description_free(d);
    g_object_unref(font);
    return family;
}

// Answers 0 when no font can be loaded.
int32_t TextFormat::resolvedWeight() const
{
    PangoFont* font = pango_context_load_font(context_, font_);
    if (!font)
        return 0;
    PangoFontDescription* d = pango_font_describe(font);
    const int32_t weight = pango_font_description_get_weight(d);
    pango_font_description_free(d);
    g_object_unref(font);
    return weight;
}

// Takes effect at the next draw, which reads 1 as right, 2 as centred and anything else as left.
int32_t TextFormat::SetTextAlignment(MP1_TEXT_ALIGNMENT textAlignment)
{
    textAlignment_ = static_cast<int32_t>(textAlignment);
    return kxmp::MP_OK;
}

// In draw, 1 puts the text at the bottom, 2 in the middle, and other values leave it at the top.
int32_t TextFormat::SetParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT paragraphAlignment)
{
    paragraphAlignment_ = static_cast<int32_t>(paragraphAlignment);
    return kxmp::MP_OK;
}

int32_t TextFormat::SetWordWrapping(MP1_WORD_WRAPPING wordWrapping)
{
    wordWrapping_ = static_cast<int32_t>(wordWrapping);
    return kxmp::MP_OK;
}

int32_t TextFormat::GetTextExtentU(const char* utf8String, int32_t stringLength, MP1_SIZE* size)
{
    if (!size)
        return kxmp::MP_FAIL;
    *size = {0.0f, 0.0f};
    // A null string with a zero or negative length counts as empty text, which still has the
    // height of one line.
    if (!utf8String && stringLength > 0)
        return kxmp::MP_FAIL;
    *size = measure(validUtf8(utf8String, stringLength));
    // Taken off once, however many lines the text has.
    if (!legacyPlacement_)
        size->height -= extraHeight_;
    return kxmp::MP_OK;
}

int32_t TextFormat::GetFontMetrics(MP1_FONT_METRICS* metrics)
{
    if (!metrics)
        return kxmp::MP_FAIL;
    *metrics = metrics_;
    return kxmp::MP_OK;
}

int32_t TextFormat::SetLineSpacing(float lineSpacing, float)
{
    // The one accepted value acts as a switch, not as a distance; other values are refused and
    // change nothing.
    if (lineSpacing != -512.0f)
        return kxmp::MP_NOSUPPORT;
    legacyPlacement_ = false;
    return kxmp::MP_OK;
}

int32_t TextFormat::draw(cairo_t* cr, std::string_view text, const MP1_RECT& rect, int32_t options)
{
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    double smallest = 0.0, largest = 0.0;
    matrixStretch(ctm, smallest, largest);
    // The limits apply to the size on the device, after the transform: too large fails, too small
    // succeeds without drawing.
    if (largest * size_ > kMaxDeviceFontSize)
        return kxmp::MP_FAIL;
    if (smallest * size_ < kMinDeviceFontSize)
        return kxmp::MP_OK; // too small to see

    const bool clipOption = (options & MP1_DRAW_TEXT_OPTIONS_CLIP) != 0;
    float x = rect.left;
    float y = rect.top;
    // An inverted rectangle counts as empty rather than having a negative size.
    float width = std::max(0.0f, rect.right - rect.left);
    float height = std::max(0.0f, rect.bottom - rect.top);

    MP1_SIZE extent{0.0f, 0.0f};
    // Measuring is skipped when nothing below reads the extent: text at the top needs no vertical
    // shift, and clipped text never widens its rectangle.
    if (!(paragraphAlignment_ == 0 && options == MP1_DRAW_TEXT_OPTIONS_CLIP)) {
        extent = measure(text);
        if (!legacyPlacement_)
            extent.height -= extraHeight_;
    }
    if (paragraphAlignment_ == 2) {
        // Text taller than the rectangle sticks out evenly: height 10 and extent 14 move y up by
        // 2.
        y += (height - extent.height) / 2.0f;
        height = extent.height;
    } else if (paragraphAlignment_ == 1) {
        y += height - extent.height;
        height = extent.height;
    }

    PangoLayout* layout = makeLayout(text);
    float offsetX = 0.0f;
    const bool noWrap = wordWrapping_ == 1;
    if (noWrap) {
        // Clipped lines; unless clipping was asked for, a line wider than the
        // rectangle widens it about its alignment.
        if (!clipOption && extent.width > width) {
            // Text 130 wide in a width of 100 moves x left by 30 when right-aligned, by 15 when
            // centred, and not at all when left-aligned.
            const float excess = extent.width - width;
            width = extent.width;
            if (textAlignment_ == 1)
                x -= excess;
            else if (textAlignment_ == 2)
                x -= excess / 2.0f;
        }
        // Without a layout width Pango has nothing to align against, so the block is shifted by
        // hand.
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const float lineWidth = fromPango(logical.width);
        if (textAlignment_ == 1)
            offsetX = width - lineWidth;
        else if (textAlignment_ == 2)
            offsetX = (width - lineWidth) / 2.0f;
    } else {
        // The cap keeps the product within an int: 1.0e6 * 1024 is about 1.02e9.
        pango_layout_set_width(layout, static_cast<int>(std::min(width, 1.0e6f) * PANGO_SCALE));
        // Breaks between words, and inside a word when it does not fit on a line by itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, textAlignment_ == 1   ? PANGO_ALIGN_RIGHT
                                           : textAlignment_ == 2 ? PANGO_ALIGN_CENTER
                                                                 : PANGO_ALIGN_LEFT);
    }

    float top = y;
    if (!legacyPlacement_) {
        // The baseline on a half-pixel grid, from the rectangle's own top.
        const float baseline = rect.top + metrics_.ascent;
        // For a rectangle top of 10 and an ascent of 11.3 the baseline is 21.3; floor(42.1) * 0.5
        // gives 21, so the shift is -0.3 plus the snap offset. With an offset of 1.0 the baseline
        // lands on 22, with 0.5 on 21.5.
        top = y - extraHeight_ + (std::floor((baseline - 0.25f) * 2.0f) * 0.5f - baseline + baselineSnapOffset_);
        // The top moved up by this much, so the clip grows with it to keep the bottom edge.
        height += extraHeight_;
    }

    if (!std::isfinite(x + offsetX) || !std::isfinite(top) || !std::isfinite(width + height)) {
        g_object_unref(layout);
        return kxmp::MP_FAIL; // float32 overflow of huge coordinates
    }

    // Confines the clip to this call.
    cairo_save(cr);
    if (clipOption) {
        cairo_rectangle(cr, x, top, width, height);
        cairo_clip(cr);
    } else if (noWrap) {
        constexpr double tall = 1.0e6;
        // Cuts at the left and right edges; the large margin leaves ink above and below the
        // rectangle visible.
        cairo_rectangle(cr, x, top - tall, width, height + 2 * tall);
        cairo_clip(cr);
    }
    cairo_move_to(cr, x + offsetX, top);
    // Brings the layout up to date with cr's transform and must come before showing it; this also
    // changes context_, which later measurements share.
    pango_cairo_update_layout(cr, layout);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    // Measuring goes on in user space, whatever transform the drawing had.
    pango_context_set_matrix(context_, nullptr);
    return kxmp::MP_OK;
}

} // namespace kx::platform::cairo

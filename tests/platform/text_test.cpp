// Text formats on pinned fonts: family substitution, weights, metrics,
// measuring, and where DrawTextU puts the ink.
#include "support/DrawingTestSupport.h"

#include "platform/drawing/TextFormat.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace KxmpDrawing_API;
using kxmp::MpPtr;
using kx::platform::cairo::TextFormat;
using namespace kx_test;

namespace {

// DejaVu Sans design units (2048 per em): ascender 1901, descender 483,
// capital height 1493, x height 1120.
constexpr double kAscentEm = 1901.0 / 2048, kDescentEm = 483.0 / 2048;
constexpr double kCapHeightEm = 1493.0 / 2048, kXHeightEm = 1120.0 / 2048;

MpPtr<IMpTextFormat> makeFormat(Canvas& canvas, const char* family, float size, int32_t weight = 400,
                                int32_t style = 0)
{
    MpPtr<IMpTextFormat> format;
    EXPECT_EQ(canvas.factory().CreateTextFormat(family, nullptr, static_cast<MP1_FONT_WEIGHT>(weight),
                                                static_cast<MP1_FONT_STYLE>(style), MP1_FONT_STRETCH::Normal, size,
                                                nullptr, format.put()),
              kxmp::MP_OK);
    return format;
}

TextFormat& own(const MpPtr<IMpTextFormat>& format)
{
    return *kx::platform::cairo::ownObject<TextFormat>(format.get());
}

MP1_SIZE extent(IMpTextFormat* format, const char* text, int32_t length)
{
    MP1_SIZE size{-1, -1};
    EXPECT_EQ(format->GetTextExtentU(text, length, &size), kxmp::MP_OK);
    return size;
}

// Ink per row (0 white .. 1 black per pixel, summed over the row).
double rowInk(const kx::platform::cairo::ImageCanvas& canvas, int y)
{
    double sum = 0.0;
    for (int x = 0; x < canvas.width(); ++x)
        sum += (255 - canvas.pixel(x, y).g) / 255.0;
    return sum;
}

// The bottom edge of an "H" to a fraction of a pixel: below a row that cuts
// only the two stems, the ink left, divided by that row's ink, is how far the
// stems reach.
double stemBottom(const kx::platform::cairo::ImageCanvas& canvas, int rowThroughStems)
{
    const double perRow = rowInk(canvas, rowThroughStems);
    double below = 0.0;
    for (int y = rowThroughStems; y < canvas.height(); ++y)
        below += rowInk(canvas, y);
    return rowThroughStems + below / perRow;
}

} // namespace

TEST(TextFormat, FamiliesAreSubstitutedExactlyAndUnknownOnesFallBackToSans)
{
    Canvas canvas(4, 4);
    struct Row {
        const char* requested;
        const char* family;
        const char* face;
    };
    const Row rows[] = {
        {"Tahoma", "sans-serif", "DejaVu Sans"},
        {"MS Sans Serif", "sans-serif", "DejaVu Sans"},
        {"Lucida Sans Unicode", "sans-serif", "DejaVu Sans"},
        {"MS Serif", "serif", "DejaVu Serif"},
        {"Palatino Linotype", "serif", "DejaVu Serif"},
        {"Book Antiqua", "serif", "DejaVu Serif"},
        {"Lucida Console", "monospace", "DejaVu Sans Mono"},
        {"ms serif", "sans-serif", "DejaVu Sans"}, // not substituted: unknown, so sans
        {"DejaVu Serif", "DejaVu Serif", "DejaVu Serif"},
        {"dejavu sans mono", "dejavu sans mono", "DejaVu Sans Mono"},
        {"No Such Family", "sans-serif", "DejaVu Sans"},
        {"", "sans-serif", "DejaVu Sans"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requested);
        auto format = makeFormat(canvas, row.requested, 12.0f);
        EXPECT_EQ(own(format).family(), row.family);
        EXPECT_EQ(own(format).resolvedFamily(), row.face);
    }
    EXPECT_EQ(own(makeFormat(canvas, nullptr, 12.0f)).family(), "sans-serif");
}

TEST(TextFormat, WeightsRoundToHundredsAndPickRegularOrBold)
{
    Canvas canvas(4, 4);
    struct Row {
        int32_t requested;
        int32_t asked;
        int32_t face;
    };
    const Row rows[] = {{-30, 100, 400}, {50, 100, 400},  {349, 300, 400}, {350, 400, 400}, {449, 400, 400},
                        {500, 500, 400}, {549, 500, 400}, {550, 600, 700}, {600, 600, 700}, {700, 700, 700},
                        {950, 900, 700}, {1000, 900, 700}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requested);
        EXPECT_EQ(kx::platform::cairo::fontWeightFor(row.requested), row.asked);
        auto format = makeFormat(canvas, "Tahoma", 12.0f, row.requested);
        EXPECT_EQ(own(format).resolvedWeight(), row.face);
    }
}

TEST(TextFormat, SizesThatCannotBeDrawnAreRefused)
{
    Canvas canvas(4, 4);
    for (float size : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 5000.0f}) {
        SCOPED_TRACE(size);
        MpPtr<IMpTextFormat> format;
        EXPECT_EQ(canvas.factory().CreateTextFormat("Tahoma", nullptr, MP1_FONT_WEIGHT::Normal, MP1_FONT_STYLE::Normal,
                                                    MP1_FONT_STRETCH::Normal, size, nullptr, format.put()),
                  kxmp::MP_FAIL);
        EXPECT_EQ(format, nullptr);
    }
}

TEST(TextFormat, MetricsAreTheFontsAtTheSize)
{
    Canvas canvas(4, 4);
    auto format = makeFormat(canvas, "Tahoma", 20.0f);
    MP1_FONT_METRICS m{};
    ASSERT_EQ(format->GetFontMetrics(&m), kxmp::MP_OK);
    EXPECT_NEAR(m.ascent, 20 * kAscentEm, 0.05);
    EXPECT_NEAR(m.descent, 20 * kDescentEm, 0.05);
    EXPECT_NEAR(m.capHeight, 20 * kCapHeightEm, 0.05);
    EXPECT_NEAR(m.xHeight, 20 * kXHeightEm, 0.05);
    EXPECT_NEAR(m.strikethroughPosition, m.xHeight / 2, 1e-6);
    EXPECT_GT(m.underlineThickness, 0.0f);
    EXPECT_GE(m.lineGap, 0.0f);

    EXPECT_EQ(format->SetLineSpacing(-511.0f, 0.0f), kxmp::MP_NOSUPPORT);
    EXPECT_EQ(format->SetLineSpacing(-512.0f, 0.0f), kxmp::MP_OK);
}

TEST(TextFormat, ExtentsHonourTheLengthAndTakeInvalidUtf8)
{
    Canvas canvas(4, 4);
    auto format = makeFormat(canvas, "Tahoma", 20.0f);
    // Exactly four bytes, no terminating zero: a read past the length is an overrun.
    const char unterminated[4] = {'W', 'W', 'W', 'W'};
    const MP1_SIZE two = extent(format.get(), unterminated, 2);
    const MP1_SIZE four = extent(format.get(), unterminated, 4);
    EXPECT_NEAR(four.width, 2 * two.width, 0.01);
    EXPECT_NEAR(two.height, 20 * (kAscentEm + kDescentEm), 0.1);
    EXPECT_NEAR(extent(format.get(), "WW\0WW", 5).width, two.width, 0.01); // a zero ends the text
    EXPECT_NEAR(extent(format.get(), "WW", -1).width, two.width, 0.01);    // negative: up to the zero

    struct Row {
        const char* name;
        std::string input;
        std::string valid;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Row rows[] = {
        {"stray byte", "A\xFF" "B", "A" + fffd + "B"},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"cut short", "A\xE2\x82", "A" + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"valid", "d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string valid = kx::platform::cairo::validUtf8(row.input.data(), static_cast<int32_t>(row.input.size()));
        // Replacement per bad byte or per maximal bad sequence are both valid; what matters is valid text.
        EXPECT_TRUE(g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr));
        if (row.name == std::string("valid") || row.name == std::string("stray byte")) {
            EXPECT_EQ(valid, row.valid);
        }
        const MP1_SIZE measured =
            extent(format.get(), row.input.data(), static_cast<int32_t>(row.input.size()));
        EXPECT_NEAR(measured.width, extent(format.get(), valid.data(), static_cast<int32_t>(valid.size())).width,
                    0.01);
    }
    MP1_SIZE size{};
    EXPECT_EQ(format->GetTextExtentU(nullptr, 3, &size), kxmp::MP_FAIL);
}

TEST(TextFormat, FamilyNamesListOnlyThePinnedFaces)
{
    Canvas canvas(4, 4);
    std::vector<std::string> names;
    for (int32_t i = 0;; ++i) {
        kxmp_sdk::MpString name;
        if (canvas.factory().GetFontFamilyName(i, &name) != kxmp::MP_OK)
            break;
        names.push_back(name.str());
    }
    for (const char* face : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"})
        EXPECT_NE(std::find(names.begin(), names.end(), face), names.end()) << face;
    for (const std::string& n : names) {
        const bool generic = n == "Sans" || n == "Serif" || n == "Monospace" || n == "System-ui";
        EXPECT_TRUE(generic || n.rfind("DejaVu", 0) == 0) << n;
        EXPECT_NE(n, "DejaVu Math TeX Gyre"); // an extra face on some machines
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    kxmp_sdk::MpString untouched;
    untouched.setData("x", 1);
    EXPECT_EQ(canvas.factory().GetFontFamilyName(-1, &untouched), kxmp::MP_FAIL);
    EXPECT_EQ(canvas.factory().GetFontFamilyName(static_cast<int32_t>(names.size()), &untouched), kxmp::MP_FAIL);
    EXPECT_EQ(untouched.str(), "x");
}

// The font engine fails on glyphs a little under 3000 device pixels tall, which would leave
// Cairo in its error state: text is drawn up to 2048 pixels, larger is refused, by format
// size or by transform alike, and nothing ever needs recovering from.
TEST(DrawText, TextTooLargeForTheFontEngineIsRefusedNotBroken)
{
    struct Row {
        float formatSize;
        float scale;
        bool drawn;
    };
    const Row rows[] = {{2048.0f, 1.0f, true}, {2100.0f, 1.0f, false}, {2900.0f, 1.0f, false}, {4096.0f, 1.0f, false},
                        {120.0f, 17.0f, true}, {120.0f, 24.0f, false}, {120.0f, 48.0f, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.formatSize << " x " << row.scale);
        Canvas canvas(32, 24);
        auto format = makeFormat(canvas, "sans-serif", row.formatSize);
        const MP1_MATRIX_3X2 m{row.scale, 0, 0, row.scale, 0, 15.5f};
        ASSERT_EQ(canvas.context()->SetTransform(&m), kxmp::MP_OK);
        auto brush = canvas.graphics().CreateSolidColorBrush(kBlack);
        const MP1_RECT anywhere{0, 0, 0, 0};
        EXPECT_EQ(canvas.context()->DrawTextU("H", 1, format.get(), &anywhere, brush.get(), 0),
                  row.drawn ? kxmp::MP_OK : kxmp::MP_FAIL);
        EXPECT_EQ(canvas.errors(), 0);
    }
}

TEST(DrawText, CentredParagraphSitsInTheMiddleOfTheRectangle)
{
    Canvas canvas(120, 80);
    canvas.fill(kWhitePixel);
    auto format = makeFormat(canvas, "Tahoma", 14.0f);
    format->SetParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT::Center);
    const MP1_SIZE size = extent(format.get(), "H", 1);
    MP1_FONT_METRICS m{};
    format->GetFontMetrics(&m);

    auto g = canvas.graphics();
    g.DrawTextU("H", KxmpDrawing::TextFormat(format), {10, 10, 110, 50}, g.CreateSolidColorBrush(kBlack));
    const double baseline = 10 + (40 - size.height) / 2 + m.ascent;
    const InkBox ink = darkBounds(canvas);
    ASSERT_FALSE(ink.empty);
    EXPECT_NEAR(ink.top, baseline - m.capHeight, 1.0);
    EXPECT_NEAR(ink.bottom, baseline, 1.0);
    EXPECT_EQ(canvas.errors(), 0);
}

TEST(DrawText, NoWrapTextWidensAboutItsAlignmentUnlessClipped)
{
    const char* text = "WWWWWW";
    Canvas reference(300, 40);
    reference.fill(kWhitePixel);
    auto format = makeFormat(reference, "Tahoma", 20.0f);
    format->SetWordWrapping(MP1_WORD_WRAPPING::NoWrap);
    const float width = extent(format.get(), text, 6).width;
    auto g = reference.graphics();
    g.DrawTextU(text, KxmpDrawing::TextFormat(format), {100, 5, 100 + width + 50, 35},
                g.CreateSolidColorBrush(kBlack));
    const InkBox natural = darkBounds(reference); // the ink of the text drawn at x = 100
    ASSERT_FALSE(natural.empty);

    format->SetTextAlignment(MP1_TEXT_ALIGNMENT::Center);
    const float narrow = width - 20; // the text is 20 wider than its rectangle
    for (int32_t options : {0, 2}) {
        SCOPED_TRACE(options);
        Canvas canvas(300, 40);
        canvas.fill(kWhitePixel);
        auto c = canvas.graphics();
        c.DrawTextU(text, KxmpDrawing::TextFormat(format), {100, 5, 100 + narrow, 35},
                    c.CreateSolidColorBrush(kBlack), options);
        const InkBox ink = darkBounds(canvas);
        if (options == 0) {
            // Widened by 20 about the centre: drawn from 10 left of the rectangle.
            EXPECT_NEAR(ink.left, natural.left - 10, 1);
            EXPECT_NEAR(ink.right, natural.right - 10, 1);
        } else {
            EXPECT_GE(ink.left, 100);
            EXPECT_LE(ink.right, 100 + narrow + 0.5);
            EXPECT_GE(ink.right, 100 + narrow - 2);
        }
        EXPECT_EQ(canvas.errors(), 0);
    }
}

TEST(DrawText, SnappedBaselineLiesOnTheHalfPixelGrid)
{
    // At 14 points the descent's fraction is below a half, so the snap
    // offset is 1; a top of 10.3 then moves the baseline well off its place.
    for (bool snapped : {false, true}) {
        SCOPED_TRACE(snapped);
        Canvas canvas(60, 40);
        canvas.fill(kWhitePixel);
        auto format = makeFormat(canvas, "Tahoma", 14.0f);
        MP1_FONT_METRICS m{};
        format->GetFontMetrics(&m);
        if (snapped)
            format->SetLineSpacing(-512.0f, 0.0f);
        auto g = canvas.graphics();
        g.DrawTextU("H", KxmpDrawing::TextFormat(format), {5, 10.3f, 55, 35}, g.CreateSolidColorBrush(kBlack));

        const double b = 10.3f + m.ascent;
        ASSERT_LE(m.descent - std::floor(m.descent), 0.5f);
        const double expected = snapped ? std::floor((b - 0.25) * 2) * 0.5 + 1.0 : b;
        if (snapped) {
            EXPECT_GT(std::fabs(expected - b), 0.25); // the case tells the two apart
        }
        // Cairo puts glyph images on whole pixels: the baseline drawn is the
        // laid-out one rounded (23 unsnapped, 24 snapped here).
        EXPECT_NEAR(stemBottom(canvas, static_cast<int>(expected) - 3), std::round(expected), 0.1);
        EXPECT_EQ(canvas.errors(), 0);
    }
}

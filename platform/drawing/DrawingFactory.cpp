/*
 * Creates the drawing resources and answers questions about the installed fonts. The constructor
 * sets up one Pango font map and one set of font options, and publishes the factory in a shared
 * link that is handed to the geometries, bitmaps and stroke styles made here; text formats are
 * given the factory itself. Image calls build the Cairo surface first and wrap it in a Bitmap only
 * on success. The family list is read from the font map on demand, then serves both lookup by
 * index and hasFamily.
 */
#include "platform/drawing/DrawingFactory.h"

#include "foundation/BundleInfo.h"
#include "os/FileSystem.h"
#include "platform/drawing/Bitmap.h"
#include "platform/drawing/PathGeometry.h"
#include "platform/drawing/PinnedFonts.h"
#include "platform/drawing/StrokeStyle.h"
#include "platform/drawing/TextFormat.h"

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cstring>

namespace kx::platform::cairo {
using namespace foundation;
using namespace KxmpDrawing_API;

namespace {

PangoFontMap* makeFontMap(bool pinned)
{
    if (!pinned)
        return pango_cairo_font_map_new();
    // The FreeType type is requested explicitly because the cast to a fontconfig-based map below
    // depends on it. Null means this Cairo has no such backend, and the default map is used
    // instead.
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map)
        return pango_cairo_font_map_new();
    if (FcConfig* config = pinnedFontConfig()) {
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
        FcConfigDestroy(config); // the font map holds its own reference
    }
    return map;
}

bool isGenericFamily(const std::string& family)
{
    static const char* const generic[] = {"sans-serif", "sans", "serif", "monospace", "mono", "system-ui"};
    return std::any_of(std::begin(generic), std::end(generic),
                       [&](const char* g) { return g_ascii_strcasecmp(g, family.c_str()) == 0; });
}

} // namespace

DrawingFactory::DrawingFactory() : DrawingFactory(Options{}) {}

DrawingFactory::DrawingFactory(const Options& options)
    : link_(std::make_shared<FactoryLink>()), bundle_(options.bundle),
      fontMap_(makeFontMap(options.pinnedFonts)), fontOptions_(cairo_font_options_create())
{
    link_->factory = this;
    // Unhinted outlines and metrics: text measures the same at any size and
    // transform, and what is measured is what is drawn.
    cairo_font_options_set_hint_style(fontOptions_, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fontOptions_, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fontOptions_, CAIRO_ANTIALIAS_GRAY);
}

DrawingFactory::~DrawingFactory()
{
    link_->factory = nullptr;
    cairo_font_options_destroy(fontOptions_);
    g_object_unref(fontMap_);
}

int32_t DrawingFactory::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (iid == kxmp::MP_IID_UNKNOWN || iid == KX_IID_FACTORY_MPGUI || iid == KX_IID_FACTORY2_MPGUI) {
        *out = static_cast<IMpFactory2*>(this);
        return kxmp::MP_OK;
    }
    return kxmp::MP_NOSUPPORT;
}

int32_t DrawingFactory::CreatePathGeometry(IMpPathGeometry** pathGeometry)
{
    if (!pathGeometry)
        return kxmp::MP_FAIL;
    *pathGeometry = new PathGeometry(link_);
    return kxmp::MP_OK;
}

int32_t DrawingFactory::CreateTextFormat(const char* fontFamilyName, void*, MP1_FONT_WEIGHT fontWeight,
                                         MP1_FONT_STYLE fontStyle, MP1_FONT_STRETCH fontStretch, float fontSize,
                                         void*, IMpTextFormat** textFormat)
{
    return TextFormat::create(*this, fontFamilyName, static_cast<int32_t>(fontWeight), static_cast<int32_t>(fontStyle),
                              static_cast<int32_t>(fontStretch), fontSize, textFormat);
}

int32_t DrawingFactory::CreateImage(int32_t width, int32_t height, IMpBitmap** returnDiBitmap)
{
    if (!returnDiBitmap)
        return kxmp::MP_FAIL;
    *returnDiBitmap = nullptr;
    if (!isValidImageSize(width, height))
        return kxmp::MP_FAIL;
    cairo_surface_t* image = nullptr;
    // Cairo is not asked for an empty image: a 0 x 20 request reaches Bitmap with a null surface,
    // which DrawBitmap and CreateBitmapBrush check for.
    if (width > 0 && height > 0) {
        image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        // cairo_image_surface_create reports failure through the status of the surface it returns,
        // never through null, and that error surface may be destroyed like any other.
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            return kxmp::MP_FAIL;
        }
    }
    *returnDiBitmap = new Bitmap(link_, image);
    return kxmp::MP_OK;
}

int32_t DrawingFactory::LoadImageU(const char* uri, IMpBitmap** returnDiBitmap)
{
    if (!returnDiBitmap)
        return kxmp::MP_FAIL;
    *returnDiBitmap = nullptr;
    if (!uri)
        return kxmp::MP_FAIL;

    std::string bytes;
    const size_t schemeLength = std::strlen(BundleInfo::resourceTypeScheme);
    if (std::strncmp(uri, BundleInfo::resourceTypeScheme, schemeLength) == 0) {
        const BundleInfo* bundle = bundle_ ? bundle_ : BundleInfo::instance();
        // The name is whatever follows the scheme. No result is checked here; the decoding below
        // is what refuses bytes that are not an image.
        bytes = bundle->getResource(uri + schemeLength);
    } else if (os::readWholeFile(uri, bytes) != os::ReadResult::ok) {
        return kxmp::MP_FAIL;
    }
    cairo_surface_t* image = decodePng(bytes);
    if (!image)
        return kxmp::MP_FAIL;
    *returnDiBitmap = new Bitmap(link_, image);
    return kxmp::MP_OK;
}

int32_t DrawingFactory::CreateStrokeStyle(const MP1_STROKE_STYLE_PROPERTIES* strokeStyleProperties, float* dashes,
                                          int32_t dashesCount, IMpStrokeStyle** strokeStyle)
{
    return generic_graphics::StrokeStyle::create(link_, strokeStyleProperties, dashes, dashesCount, strokeStyle);
}

const std::vector<std::string>& DrawingFactory::families()
{
    // Emptiness is the only sign that the list has not been read, so a font map that reports no
    // families is asked again on the next call. Once filled, the list is not refreshed.
    if (!families_.empty())
        return families_;
    PangoFontFamily** list = nullptr;
    int count = 0;
    pango_font_map_list_families(fontMap_, &list, &count);
    for (int i = 0; i < count; ++i)
        if (const char* name = pango_font_family_get_name(list[i]))
            families_.emplace_back(name);
    // Only the array is ours to free; the family objects belong to the font map.
    g_free(list);
    // std::unique removes only neighbours, so the sort must come first. Both compare exact bytes,
    // so "Mono" and "mono" would remain two entries.
    std::sort(families_.begin(), families_.end());
    families_.erase(std::unique(families_.begin(), families_.end()), families_.end());
    return families_;
}

bool DrawingFactory::hasFamily(const std::string& family)
{
    if (isGenericFamily(family))
        return true;
    const auto& known = families();
    // A linear scan, because the list is sorted with regard to case and a case-insensitive binary
    // search could miss entries.
    return std::any_of(known.begin(), known.end(),
                       [&](const std::string& f) { return g_ascii_strcasecmp(f.c_str(), family.c_str()) == 0; });
}

int32_t DrawingFactory::GetFontFamilyName(int32_t fontIndex, kxmp::IString* returnString)
{
    const auto& known = families();
    // The index is a position in the sorted list, so a caller can count up from 0 until MP_FAIL to
    // list the families.
    if (!returnString || fontIndex < 0 || static_cast<size_t>(fontIndex) >= known.size())
        return kxmp::MP_FAIL;
    const std::string& name = known[static_cast<size_t>(fontIndex)];
    returnString->setData(name.data(), static_cast<int32_t>(name.size()));
    return kxmp::MP_OK;
}

} // namespace kx::platform::cairo

/*
 * Declares the recording context, the counting base that the fake objects share, and the text
 * helpers for brushes and rectangles. A test owns the log, creates a context on it, runs the
 * drawing code and compares the lines. The context brings its own factory, and further objects
 * come from those two. Each fake object counts itself while it lives, so a test can release what
 * it holds and compare the live count with the one before. The log has to outlive the objects that
 * write to it.
 */
#pragma once
// A fake drawing back-end that records calls as lines of text, so tests can
// check what a GUI module or the drawing wrappers asked for. Only what the
// tests use does something; every other creation answers -1 and is logged.

#include "sdk/MpRefCounted.h"
#include "sdk/gui/mp_drawing_api.h"

#include <string>
#include <vector>

namespace kx_test {

using DrawLog = std::vector<std::string>;

// Fake objects alive now, for leak checks.
int& liveFakeObjects();

// Counted object answering IMpUnknown and the given ids with Interface.
template <class Interface>
class FakeCounted : public kxmp::MpRefCounted<Interface> {
public:
    // The ids are copied into a vector because the storage behind an initializer list doesn't last
    // beyond the construction. IMpUnknown needn't be listed; queryInterface knows it anyway.
    FakeCounted(std::initializer_list<kxmp::MpGuid> ids) : ids_(ids) { ++liveFakeObjects(); }
    // Runs when the object is destroyed, so a reference left unreleased shows as a count that
    // stays too high.
    ~FakeCounted() override { --liveFakeObjects(); }

    // The output is cleared before the check, so a refused id leaves null there along with
    // MP_NOSUPPORT. Every id that is accepted yields the same Interface pointer, which is why an
    // id may be listed only if Interface's table also fits the interface it names.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        *out = nullptr;
        bool known = iid == kxmp::MP_IID_UNKNOWN;
        for (const auto& id : ids_)
            known = known || iid == id;
        if (!known)
            return kxmp::MP_NOSUPPORT;
        *out = static_cast<Interface*>(this);
        // The caller now owns a reference of its own and must release it. The this-> is needed
        // because the base depends on the template parameter, so a bare name wouldn't be looked up
        // there.
        this->addRef();
        return kxmp::MP_OK;
    }

private:
    std::vector<kxmp::MpGuid> ids_;
};

// "(1,0.5,0,1)" style text of a brush made by the recording context; "null".
std::string describeBrush(const KxmpDrawing_API::IMpBrush* brush);
// Null gives "null" here as well; the four numbers come without parentheses.
std::string describeRect(const KxmpDrawing_API::MP1_RECT* rect);

// Declared only, which is enough for a pointer member; the class stays private to the source file.
class RecordingFactory;

// The device context; created with one reference owned by the caller.
class RecordingContext final : public FakeCounted<KxmpDrawing_API::IMpDeviceContext> {
public:
    // makesTextFormats: the factory's CreateTextFormat logs its arguments and succeeds (else it
    // fails, as an unsupported creation).
    explicit RecordingContext(DrawLog& log, bool makesTextFormats = false);
    // Defined in the source file, since releasing the factory needs its full type.
    ~RecordingContext() override;

    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;
    int32_t CreateBitmapBrush(const KxmpDrawing_API::IMpBitmap*, const KxmpDrawing_API::MP1_BITMAP_BRUSH_PROPERTIES*,
                              const KxmpDrawing_API::MP1_BRUSH_PROPERTIES*, KxmpDrawing_API::IMpBitmapBrush**) override;
    // The one brush creation that succeeds. This is what lets describeBrush treat a non-null brush
    // as a solid one.
    int32_t CreateSolidColorBrush(const KxmpDrawing_API::MP1_COLOR* color,
                                  KxmpDrawing_API::IMpSolidColorBrush** brush) override;
    int32_t CreateGradientStopCollection(const KxmpDrawing_API::MP1_GRADIENT_STOP*, uint32_t,
                                         KxmpDrawing_API::IMpGradientStopCollection**) override;
    int32_t CreateLinearGradientBrush(const KxmpDrawing_API::MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES*,
                                      const KxmpDrawing_API::MP1_BRUSH_PROPERTIES*,
                                      const KxmpDrawing_API::IMpGradientStopCollection*,
                                      KxmpDrawing_API::IMpLinearGradientBrush**) override;
    int32_t CreateRadialGradientBrush(const KxmpDrawing_API::MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES*,
                                      const KxmpDrawing_API::MP1_BRUSH_PROPERTIES*,
                                      const KxmpDrawing_API::IMpGradientStopCollection*,
                                      KxmpDrawing_API::IMpRadialGradientBrush**) override;
    int32_t DrawLine(KxmpDrawing_API::MP1_POINT, KxmpDrawing_API::MP1_POINT, const KxmpDrawing_API::IMpBrush*, float,
                     const KxmpDrawing_API::IMpStrokeStyle*) override;
    int32_t DrawRectangle(const KxmpDrawing_API::MP1_RECT*, const KxmpDrawing_API::IMpBrush*, float,
                          const KxmpDrawing_API::IMpStrokeStyle*) override;
    int32_t FillRectangle(const KxmpDrawing_API::MP1_RECT*, const KxmpDrawing_API::IMpBrush*) override;
    int32_t DrawRoundedRectangle(const KxmpDrawing_API::MP1_ROUNDED_RECT*, const KxmpDrawing_API::IMpBrush*, float,
                                 const KxmpDrawing_API::IMpStrokeStyle*) override;
    int32_t FillRoundedRectangle(const KxmpDrawing_API::MP1_ROUNDED_RECT*, const KxmpDrawing_API::IMpBrush*) override;
    int32_t DrawEllipse(const KxmpDrawing_API::MP1_ELLIPSE*, const KxmpDrawing_API::IMpBrush*, float,
                        const KxmpDrawing_API::IMpStrokeStyle*) override;
    int32_t FillEllipse(const KxmpDrawing_API::MP1_ELLIPSE*, const KxmpDrawing_API::IMpBrush*) override;
    int32_t DrawGeometry(const KxmpDrawing_API::IMpPathGeometry*, const KxmpDrawing_API::IMpBrush*, float,
                         const KxmpDrawing_API::IMpStrokeStyle*) override;
    int32_t FillGeometry(const KxmpDrawing_API::IMpPathGeometry*, const KxmpDrawing_API::IMpBrush*,
                         const KxmpDrawing_API::IMpBrush*) override;
    int32_t DrawBitmap(const KxmpDrawing_API::IMpBitmap*, const KxmpDrawing_API::MP1_RECT*, float, int32_t,
                       const KxmpDrawing_API::MP1_RECT*) override;
    int32_t DrawTextU(const char* utf8, int32_t length, const KxmpDrawing_API::IMpTextFormat*,
                      const KxmpDrawing_API::MP1_RECT*, const KxmpDrawing_API::IMpBrush*, int32_t options) override;
    // The transform is recorded but not applied: coordinates in later draw lines stay as the
    // caller gave them. The same holds for clips.
    int32_t SetTransform(const KxmpDrawing_API::MP1_MATRIX_3X2* transform) override;
    int32_t GetTransform(KxmpDrawing_API::MP1_MATRIX_3X2* transform) override;
    int32_t PushAxisAlignedClip(const KxmpDrawing_API::MP1_RECT* clip) override;
    int32_t PopAxisAlignedClip() override;
    int32_t GetAxisAlignedClip(KxmpDrawing_API::MP1_RECT* clip) override;
    int32_t Clear(const KxmpDrawing_API::MP1_COLOR* color) override;
    int32_t BeginDraw() override;
    int32_t EndDraw() override;
    int32_t CreateCompatibleRenderTarget(const KxmpDrawing_API::MP1_SIZE*,
                                         KxmpDrawing_API::IMpBitmapRenderTarget**) override;

private:
    // Borrowed from the test and shared with the factory.
    DrawLog& log_;
    RecordingFactory* factory_; // one reference held
    // Starts as the identity, so GetTransform has a sensible answer before the first SetTransform.
    KxmpDrawing_API::MP1_MATRIX_3X2 transform_{1, 0, 0, 1, 0, 0};
    // Used as a stack whose last element is the current clip. BeginDraw and EndDraw leave it as it
    // is.
    std::vector<KxmpDrawing_API::MP1_RECT> clips_;
};

} // namespace kx_test

// Slot order of the GUI and drawing interfaces: the binary contract with
// modules in external bundles. Each operation's slot is read from its
// pointer-to-member (Itanium ABI: 1 + byte offset in the table), and a few
// tables are called through directly, as a module in another library would.
#include "sdk/gui/MpGuiBase2.h"
#include "sdk/gui/mp_drawing_api.h"
#include "sdk/gui/mp_gui_api.h"

#include "support/RecordingDrawing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace KxmpDrawing_API;
using namespace kxmp_gui;
using namespace kxmp_gui_api;

namespace {

// Copies the pointer's two words and decodes the first. For a virtual operation that word holds 1
// plus the byte offset of its table entry, so with 8-byte pointers slot 11 is stored as 1 + 88 =
// 89, and (89 - 1) / 8 gives 11 back. The second word, the adjustment of this, plays no part in
// the result.
template <class Pmf>
long slotOf(Pmf pmf)
{
    // The copy below takes exactly two words. On an ABI with a shorter or longer member pointer
    // the build has to stop here, since the decoding would mean nothing.
    static_assert(sizeof(Pmf) == 2 * sizeof(void*));
    std::uintptr_t words[2];
    // A pointer-to-member can't be cast to an integer, so its bytes are copied out.
    std::memcpy(words, &pmf, sizeof words);
    // An odd first word marks a virtual operation; an even one is the address of a plain function.
    // The -1 matches no expected slot in the tables below, so an operation that stops being
    // virtual fails its row.
    if ((words[0] & 1u) == 0)
        return -1; // not virtual
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// One line of a slot table. The actual slot is worked out while the list is being built, before
// checkRows looks at it.
struct SlotRow {
    // Points at a string literal built by SLOT, so it stays valid for as long as the row is used.
    const char* name;
    long actual;
    long expected;
};

// Builds the row's name and its member pointer from the same two arguments, so they can't drift
// apart: SLOT(IMpFactory2, CreateImage, 5) is named "IMpFactory2::CreateImage". The operation must
// not be overloaded, as &Iface::op would then leave slotOf no single type to deduce.
#define SLOT(Iface, op, n) SlotRow{#Iface "::" #op, slotOf(&Iface::op), n}

// Uses EXPECT and goes on after a mismatch, so one run shows how far a shift reaches: an operation
// inserted in the middle of an interface breaks its own row and those of the operations after it.
void checkRows(std::initializer_list<SlotRow> rows)
{
    for (const auto& row : rows) {
        // The comparison sits on one line for all rows, so without the trace a failure wouldn't
        // tell which operation moved.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }
}

} // namespace

// Slots 0 to 2 belong to IMpUnknown, so an interface's further operations start at 3. Where a list
// starts at 4, slot 3 isn't checked for that interface. The numbers are fixed by modules that are
// already built: a new operation may only go at the end of a table, and a row must not be
// renumbered to make the test pass.
TEST(SlotOrder, DrawingInterfaces)
{
    checkRows({
        SLOT(kxmp::IMpUnknown, queryInterface, 0), SLOT(kxmp::IMpUnknown, addRef, 1), SLOT(kxmp::IMpUnknown, release, 2),
        SLOT(IMpFactory2, CreatePathGeometry, 3), SLOT(IMpFactory2, CreateTextFormat, 4), SLOT(IMpFactory2, CreateImage, 5),
        SLOT(IMpFactory2, LoadImageU, 6), SLOT(IMpFactory2, CreateStrokeStyle, 7), SLOT(IMpFactory2, GetFontFamilyName, 8),
        SLOT(IMpBitmapRenderTarget, GetFactory, 3), SLOT(IMpBitmapRenderTarget, CreateBitmapBrush, 4),
        SLOT(IMpBitmapRenderTarget, CreateSolidColorBrush, 5), SLOT(IMpBitmapRenderTarget, CreateGradientStopCollection, 6),
        SLOT(IMpBitmapRenderTarget, CreateLinearGradientBrush, 7), SLOT(IMpBitmapRenderTarget, CreateRadialGradientBrush, 8),
        SLOT(IMpBitmapRenderTarget, DrawLine, 9), SLOT(IMpBitmapRenderTarget, DrawRectangle, 10),
        SLOT(IMpBitmapRenderTarget, FillRectangle, 11), SLOT(IMpBitmapRenderTarget, DrawRoundedRectangle, 12),
        SLOT(IMpBitmapRenderTarget, FillRoundedRectangle, 13), SLOT(IMpBitmapRenderTarget, DrawEllipse, 14),
        SLOT(IMpBitmapRenderTarget, FillEllipse, 15), SLOT(IMpBitmapRenderTarget, DrawGeometry, 16),
        SLOT(IMpBitmapRenderTarget, FillGeometry, 17), SLOT(IMpBitmapRenderTarget, DrawBitmap, 18),
        SLOT(IMpBitmapRenderTarget, DrawTextU, 19), SLOT(IMpBitmapRenderTarget, SetTransform, 20),
        SLOT(IMpBitmapRenderTarget, GetTransform, 21), SLOT(IMpBitmapRenderTarget, PushAxisAlignedClip, 22),
        SLOT(IMpBitmapRenderTarget, PopAxisAlignedClip, 23), SLOT(IMpBitmapRenderTarget, GetAxisAlignedClip, 24),
        SLOT(IMpBitmapRenderTarget, Clear, 25), SLOT(IMpBitmapRenderTarget, BeginDraw, 26),
        SLOT(IMpBitmapRenderTarget, EndDraw, 27), SLOT(IMpBitmapRenderTarget, CreateCompatibleRenderTarget, 28),
        SLOT(IMpBitmapRenderTarget, GetBitmap, 29),
        SLOT(IMpBitmap, GetFactory, 3), SLOT(IMpBitmap, GetSizeF, 4), SLOT(IMpBitmap, lockPixelsOld, 5),
        SLOT(IMpBitmap, unusedBitmapSlot, 6), SLOT(IMpBitmap, GetSize, 7), SLOT(IMpBitmap, lockPixels, 8),
        SLOT(IMpBitmapPixels, getAddress, 3), SLOT(IMpBitmapPixels, getBytesPerRow, 4), SLOT(IMpBitmapPixels, getPixelFormat, 5),
        SLOT(IMpSolidColorBrush, GetFactory, 3), SLOT(IMpSolidColorBrush, SetColor, 4), SLOT(IMpSolidColorBrush, GetColor, 5),
        SLOT(IMpLinearGradientBrush, SetStartPoint, 4), SLOT(IMpLinearGradientBrush, SetEndPoint, 5),
        SLOT(IMpRadialGradientBrush, SetCenter, 4), SLOT(IMpRadialGradientBrush, SetGradientOriginOffset, 5),
        SLOT(IMpRadialGradientBrush, SetRadiusX, 6), SLOT(IMpRadialGradientBrush, SetRadiusY, 7),
        SLOT(IMpBitmapBrush, SetExtendModeX, 4), SLOT(IMpBitmapBrush, SetExtendModeY, 5),
        SLOT(IMpBitmapBrush, SetInterpolationMode, 6), SLOT(IMpGradientStopCollection, GetFactory, 3),
        SLOT(IMpStrokeStyle, GetStartCap, 4), SLOT(IMpStrokeStyle, GetEndCap, 5), SLOT(IMpStrokeStyle, GetDashCap, 6),
        SLOT(IMpStrokeStyle, GetMiterLimit, 7), SLOT(IMpStrokeStyle, GetLineJoin, 8), SLOT(IMpStrokeStyle, GetDashOffset, 9),
        SLOT(IMpStrokeStyle, GetDashStyle, 10), SLOT(IMpStrokeStyle, GetDashesCount, 11), SLOT(IMpStrokeStyle, GetDashes, 12),
        SLOT(IMpPathGeometry, Open, 4), SLOT(IMpPathGeometry, StrokeContainsPoint, 5),
        SLOT(IMpPathGeometry, FillContainsPoint, 6), SLOT(IMpPathGeometry, GetWidenedBounds, 7),
        SLOT(IMpGeometrySink2, BeginFigure, 3), SLOT(IMpGeometrySink2, AddLines, 4), SLOT(IMpGeometrySink2, AddBeziers, 5),
        SLOT(IMpGeometrySink2, EndFigure, 6), SLOT(IMpGeometrySink2, Close, 7), SLOT(IMpGeometrySink2, AddLine, 8),
        SLOT(IMpGeometrySink2, AddBezier, 9), SLOT(IMpGeometrySink2, AddQuadraticBezier, 10),
        SLOT(IMpGeometrySink2, AddQuadraticBeziers, 11), SLOT(IMpGeometrySink2, AddArc, 12),
        SLOT(IMpGeometrySink2, SetFillMode, 13),
        SLOT(IMpTextFormat, SetTextAlignment, 3), SLOT(IMpTextFormat, SetParagraphAlignment, 4),
        SLOT(IMpTextFormat, SetWordWrapping, 5), SLOT(IMpTextFormat, GetTextExtentU, 6),
        SLOT(IMpTextFormat, GetFontMetrics, 7), SLOT(IMpTextFormat, SetLineSpacing, 8),
    });
}

// The two generations of an interface share names but not slots. initialize is 4 in
// IMpUserInterface2B, where setHost comes first, and 3 in IMpUserInterface; sendMessageToAudio is
// 6 in IMpUserInterfaceHost2 and 4 in IMpUserInterfaceHost. A table pointer of one must therefore
// never be used as the other.
TEST(SlotOrder, GuiModuleAndHostInterfaces)
{
    using namespace kxmp;
    // The last three rows follow from the first ones. IMpUserInterface2B ends at slot 10, two
    // destructor entries take 11 and 12, and pinTransmit gets 13. The eleven graphics operations
    // then run from 14 to 24, in the order they have as 3 to 13 in IMpGraphics3.
    checkRows({
        SLOT(IMpUserInterface2B, setHost, 3), SLOT(IMpUserInterface2B, initialize, 4), SLOT(IMpUserInterface2B, setPin, 5),
        SLOT(IMpUserInterface2B, receiveMessageFromAudio, 6), SLOT(IMpUserInterface2B, populateContextMenu, 7),
        SLOT(IMpUserInterface2B, onContextMenu, 8), SLOT(IMpUserInterface2B, getToolTip, 9),
        SLOT(IMpUserInterface2B, notifyPin, 10),
        SLOT(IMpUserInterface, initialize, 3), SLOT(IMpUserInterface, setPin, 4), SLOT(IMpUserInterface, notifyPin, 5),
        SLOT(IMpUserInterface, receiveMessageFromAudio, 6), SLOT(IMpUserInterface, onCreateContextMenu, 7),
        SLOT(IMpUserInterface, onContextMenu, 8),
        SLOT(IMpGraphics3, measure, 3), SLOT(IMpGraphics3, arrange, 4), SLOT(IMpGraphics3, OnRender, 5),
        SLOT(IMpGraphics3, onPointerDown, 6), SLOT(IMpGraphics3, onPointerMove, 7), SLOT(IMpGraphics3, onPointerUp, 8),
        SLOT(IMpGraphics3, hitTest, 9), SLOT(IMpGraphics3, getToolTip, 10), SLOT(IMpGraphics3, hitTest2, 11),
        SLOT(IMpGraphics3, onMouseWheel, 12), SLOT(IMpGraphics3, setHover, 13),
        SLOT(IMpUserInterfaceHost2, pinTransmit, 3), SLOT(IMpUserInterfaceHost2, createPinIterator, 4),
        SLOT(IMpUserInterfaceHost2, getHandle, 5), SLOT(IMpUserInterfaceHost2, sendMessageToAudio, 6),
        SLOT(IMpUserInterfaceHost2, ClearResourceUris, 7), SLOT(IMpUserInterfaceHost2, RegisterResourceUri, 8),
        SLOT(IMpUserInterfaceHost2, OpenUri, 9), SLOT(IMpUserInterfaceHost2, FindResourceU, 10),
        SLOT(IMpUserInterfaceHost2, LoadPresetFile_DEPRECATED, 11),
        SLOT(IMpUserInterfaceHost, pinTransmit, 3), SLOT(IMpUserInterfaceHost, sendMessageToAudio, 4),
        SLOT(IMpUserInterfaceHost, setIdleTimer, 5), SLOT(IMpUserInterfaceHost, getHandle, 6),
        SLOT(IMpUserInterfaceHost, getHostId, 7), SLOT(IMpUserInterfaceHost, getHostVersion, 8),
        SLOT(IMpUserInterfaceHost, reserved, 9), SLOT(IMpUserInterfaceHost, resolveFilename, 10),
        SLOT(IMpUserInterfaceHost, addContextMenuItem, 11), SLOT(IMpUserInterfaceHost, getPinCount, 12),
        SLOT(IMpUserInterfaceHost, openProtectedFile, 13),
        SLOT(IMpGraphicsHost, createFileDialog, 3), SLOT(IMpGraphicsHost, GetDrawingFactory, 4),
        SLOT(IMpGraphicsHost, invalidateRect, 5), SLOT(IMpGraphicsHost, invalidateMeasure, 6),
        SLOT(IMpGraphicsHost, setCapture, 7), SLOT(IMpGraphicsHost, getCapture, 8), SLOT(IMpGraphicsHost, releaseCapture, 9),
        SLOT(IMpGraphicsHost, createPlatformMenu, 10), SLOT(IMpGraphicsHost, createPlatformTextEdit, 11),
        SLOT(IMpGraphicsHost, createOkCancelDialog, 12),
        SLOT(ICompletionCallback, OnComplete, 3),
        SLOT(IMpFileDialog, AddExtension, 3), SLOT(IMpFileDialog, SetInitialFilename, 4),
        SLOT(IMpFileDialog, setInitialDirectory, 5), SLOT(IMpFileDialog, ShowAsync, 6),
        SLOT(IMpFileDialog, GetSelectedFilename, 7),
        SLOT(IMpOkCancelDialog, SetTitle, 3), SLOT(IMpOkCancelDialog, SetText, 4), SLOT(IMpOkCancelDialog, ShowAsync, 5),
        SLOT(IMpPlatformMenu, AddItem, 3), SLOT(IMpPlatformMenu, SetAlignment, 4), SLOT(IMpPlatformMenu, ShowAsync, 5),
        SLOT(IMpPlatformMenu, GetSelectedId, 6),
        SLOT(IMpPlatformText, SetText, 3), SLOT(IMpPlatformText, GetText, 4), SLOT(IMpPlatformText, ShowAsync, 5),
        SLOT(IMpPlatformText, SetAlignment, 6), SLOT(IMpPlatformText, SetTextSize, 7),
        SLOT(IMpContextItemSink, AddItem, 3),
        // The drawing base's own table: the 14 of MpGuiBase2 (two destructors, then
        // pinTransmit), then the graphics operations.
        SLOT(MpGuiBase2, pinTransmit, 13),
        SLOT(MpGuiGfxBase, measure, 14),
        SLOT(MpGuiGfxBase, setHover, 24),
    });
}

namespace {

// Fetches a table entry as a plain function whose first parameter is the object. The pointer
// passed in must already have the type of the interface that owns the slot, because the conversion
// to void* keeps the address as it is. Neither the slot's range nor the signature in Fn is
// checked.
template <class Fn>
Fn slotFunction(const void* object, int slot)
{
    // A polymorphic object starts with the pointer to its table in this ABI.
    void* const* table = *static_cast<void* const* const*>(object);
    Fn fn;
    // Copied for the same reason as in slotOf: static_cast doesn't turn a data pointer into a
    // function pointer.
    std::memcpy(&fn, &table[slot], sizeof fn);
    return fn;
}

} // namespace

// The rows above prove numbers; this proves that a call by number lands in the right override with
// its arguments intact. It covers an object used through one interface and then one with two
// interface bases, where each base has a table of its own.
TEST(SlotOrder, CallsThroughTheTableReachTheRightOperation)
{
    // The context writes into this log by reference, so the log is declared first and outlives it.
    kx_test::DrawLog log;
    IMpDeviceContext* context = new kx_test::RecordingContext(log);
    const MP1_RECT rect{1, 2, 3, 4};
    const MP1_COLOR grey{0.5f, 0.5f, 0.5f, 1.0f};
    // The object is passed twice: once to find the table, once as the hidden this argument. The
    // null brush is allowed and shows up as "null" in the log.
    slotFunction<int32_t (*)(void*, const MP1_RECT*, const IMpBrush*)>(context, 11)(context, &rect, nullptr);
    slotFunction<int32_t (*)(void*, const MP1_COLOR*)>(context, 25)(context, &grey);
    slotFunction<int32_t (*)(void*)>(context, 26)(context);
    EXPECT_EQ(log, (kx_test::DrawLog{"FillRectangle(1,2,3,4) null", "Clear(0.5,0.5,0.5,1)", "BeginDraw"}));
    // Gives back the reference from creation, so 0 must remain. The context isn't touched after
    // this.
    EXPECT_EQ(slotFunction<int32_t (*)(void*)>(context, 2)(context), 0); // release

    struct Probe : MpGuiGfxBase {
        std::vector<int32_t> notified;
        int32_t notifyPin(int32_t pinId, int32_t voice) override
        {
            // Packs both arguments into one number so that a swap shows: pin 4 with voice 2 gives
            // 402, while swapped they would give 204.
            notified.push_back(pinId * 100 + voice);
            return 0;
        }
    };
    auto* probe = new Probe;
    // The two conversions select different base parts of the same object, each with its own table.
    // Passing probe itself to slotFunction would read the first table, where slot 3 is setHost and
    // not measure.
    IMpGraphics3* graphics = probe;
    kxmp::IMpUserInterface2B* module = probe;
    MP1_SIZE desired{};
    // Slot 3 here is the same measure that has slot 14 in the base's own table. The entry in this
    // table has to move this back to the whole object first. The available width of 0 comes back
    // as 1 and the height of 7 is kept.
    slotFunction<int32_t (*)(void*, MP1_SIZE, MP1_SIZE*)>(graphics, 3)(graphics, MP1_SIZE{0, 7}, &desired);
    EXPECT_EQ(desired.width, 1.0f);
    EXPECT_EQ(desired.height, 7.0f);
    slotFunction<int32_t (*)(void*, int32_t, int32_t)>(module, 10)(module, 4, 2);
    EXPECT_EQ(probe->notified, std::vector<int32_t>{402});
    // Probe leaves setHover alone, so the -1 is the base's own answer.
    EXPECT_EQ(slotFunction<int32_t (*)(void*, bool)>(graphics, 13)(graphics, true), -1); // setHover
    // Comes last because it gives up the reference held since new; probe, graphics and module all
    // name that one object.
    module->release();
}

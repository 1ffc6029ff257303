/*
 * Shows one module as a block in the structure view, with a title bar, a row with dot and label
 * per pin and, for some containers, the nested modules below. The constructor turns the layout
 * entry into a pin list in which a pin's index is its position, the number that hit tests, cables
 * and the presenter calls work with. measure stores the nested size that arrange then places, and
 * drawing and hit testing rely on the bounds arrange sets, so the calls must come in that order.
 * Presses and cable drags become requests to the parent view or the presenter. A small adorner
 * draws the selection frame.
 */
#include "gui/ModuleViewStruct.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/DatatypeColours.h"
#include "gui/LayoutJson.h"
#include "gui/SubView.h"
#include "gui/ViewBase.h"

namespace kx::gui {

namespace {

// Both the constructor and pinsOf compare against these two type names: such modules show a value
// after their title and get their first pin twice.
constexpr const char* kSliderType = "KX Slider";
constexpr const char* kListEntryType = "KX List Entry";
// A container shows its modules in the structure view when its pin 1 ("Controls on Module")
// starts true.
constexpr int32_t kControlsOnModulePin = 1;
// The pin, by running id rather than position, whose default text is shown after the title.
constexpr int32_t kShownValuePin = 1;
// Without a drawing factory to measure with, a title character counts this wide.
constexpr float kEstimatedCharacterWidth = 7.0f;

// The "default" text a pin starts with: the last one the defaults walk gives it.
std::string pinDefault(const Json::Value& entry, int32_t pinId)
{
    // Stays empty when the pin has no string default, which the callers treat as no value. A later
    // match overwrites an earlier one.
    std::string found;
    layout::forEachPinEntry(entry, [&](int32_t id, const Json::Value& pin) {
        if (id == pinId && layout::member(pin, "default").isString())
            found = layout::textMember(pin, "default");
    });
    return found;
}

// Dots and wires share the datatype colours.
const KxmpDrawing_API::MP1_COLOR& pinColour(int32_t datatype)
{
    constexpr int32_t n = kDatatypeColourCount;
    // Built once, on the first call, so drawing a pin costs a table lookup and no colour
    // conversion.
    static const std::array<KxmpDrawing_API::MP1_COLOR, n> colours = [] {
        std::array<KxmpDrawing_API::MP1_COLOR, n> made{};
        for (int32_t i = 0; i < n; ++i) {
            const auto* c = kDatatypeColours[i];
            made[static_cast<std::size_t>(i)] = KxmpDrawing::colorFromSrgb(c[0], c[1], c[2]);
        }
        return made;
    }();
    // A datatype outside the table takes the nearest end's colour instead of reading past the
    // array: -1 gives entry 0, and n or more gives entry n - 1.
    return colours[static_cast<std::size_t>(std::clamp(datatype, 0, n - 1))];
}

// Left squared because it is compared with squared limits, which spares a root per pin. The points
// (0, 0) and (3, 4) give 25.
float distanceSquared(PointBase a, PointBase b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Right and bottom edges are excluded, so a point on the border between two label rows belongs to
// the lower row alone.
bool contains(const RectBase& r, PointBase p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace

// ---- shared text formats ----------------------------------------------------------------------

GraphicsResourceCache<sharedGraphicResources_struct> structDrawingResourcesCache;

sharedGraphicResources_struct::sharedGraphicResources_struct(const KxmpDrawing::Factory& factory)
{
    using KxmpDrawing_API::MP1_FONT_WEIGHT;
    using KxmpDrawing_API::MP1_TEXT_ALIGNMENT;
    inputLabels = factory.CreateTextFormat("Verdana", 10.0f, MP1_FONT_WEIGHT::Normal);
    outputLabels = factory.CreateTextFormat("Verdana", 10.0f, MP1_FONT_WEIGHT::Normal);
    title = factory.CreateTextFormat("Arial", 12.0f, MP1_FONT_WEIGHT::Normal);
    // Giving the label lines the row height keeps the text in step with the pin rows that dotOf
    // and labelOf compute. The pointer from get() is used directly, hence the test before it.
    for (KxmpDrawing::TextFormat* labels : {&inputLabels, &outputLabels})
        if (*labels) {
            labels->get()->SetLineSpacing(ModuleViewStruct::kRowHeight, 10.0f);
            labels->SetWordWrapping(KxmpDrawing_API::MP1_WORD_WRAPPING::NoWrap);
        }
    inputLabels.SetTextAlignment(MP1_TEXT_ALIGNMENT::Leading);
    // Output labels end at the right, next to their dots on the block's right edge.
    outputLabels.SetTextAlignment(MP1_TEXT_ALIGNMENT::Trailing);
    title.SetTextAlignment(MP1_TEXT_ALIGNMENT::Center);
    title.SetParagraphAlignment(KxmpDrawing_API::MP1_PARAGRAPH_ALIGNMENT::Center);
    title.SetWordWrapping(KxmpDrawing_API::MP1_WORD_WRAPPING::NoWrap);
}

// ---- construction -----------------------------------------------------------------------------

ModuleViewStruct::ModuleViewStruct(const Json::Value& entry, ViewBase* parent, HandleMap& map) : ModuleView(entry, parent)
{
    title_ = layout::textMember(entry, "title");
    muted_ = layout::boolMember(entry, "muted");
    ignoreMouse_ = layout::isPresent(entry, "ignoremouse");
    pins_ = pinsOf(entry);
    const std::string type = layout::textMember(entry, "type");
    // For other types value_ stays empty and shownTitle gives the plain title.
    if (type == kSliderType || type == kListEntryType)
        value_ = pinDefault(entry, kShownValuePin);
    // A container whose pin says so gets a SubView and builds its modules into the handle map.
    // Everything else, including a container without that setting, goes through the registry in
    // Build.
    if (isContainer_ && pinDefault(entry, kControlsOnModulePin) == "1")
        adoptContainer(entry, map, static_cast<kxmp_gui_api::IMpGraphics3*>(new SubView(ViewBase::kStructureView)));
    else
        Build();
}

// Builds the pins in display order, which can differ from the order of their ids. Entries with
// neither an integer Direction and Datatype nor an integer AutoCopy make no pin, but a later pin
// still keeps the running id the walk gave it.
std::vector<ModuleViewStruct::Pin> ModuleViewStruct::pinsOf(const Json::Value& entry)
{
    std::vector<Pin> pins;
    layout::forEachPinEntry(entry, [&pins](int32_t running, const Json::Value& element) {
        if (layout::member(element, "Direction").isInt() && layout::member(element, "Datatype").isInt()) {
            Pin pin;
            pin.name = layout::textMember(element, "Name");
            pin.id = running;
            pin.direction = layout::intMember(element, "Direction");
            pin.datatype = layout::intMember(element, "Datatype");
            pin.guiPin = layout::isPresent(element, "GuiPin");
            pin.partial = layout::isPresent(element, "partial");
            pins.push_back(std::move(pin));
        } else if (layout::member(element, "AutoCopy").isInt()) {
            // A copy of an earlier pin, which thereby duplicates itself automatically.
            const int32_t source = layout::intMember(element, "AutoCopy");
            // The search covers the pins made so far, so an AutoCopy that names a later or unknown
            // id is dropped.
            const auto original = std::find_if(pins.begin(), pins.end(), [source](const Pin& p) { return p.id == source; });
            if (original != pins.end()) {
                original->autoDuplicate = true;
                Pin copy = *original;
                // The copy inherits everything else from its source, but must not count as a spare
                // pin itself, or the search below could pick it.
                copy.autoDuplicate = false;
                copy.id = running;
                if (layout::member(element, "Name").isString())
                    copy.name = layout::textMember(element, "Name");
                pins.push_back(std::move(copy));
            }
        }
    });
    // The spare pin that makes the next copy comes after its copies.
    const auto spare = std::find_if(pins.begin(), pins.end(), [](const Pin& p) { return p.autoDuplicate; });
    // Moves the first spare pin to the end and shifts those after it up by one: A, S, C1, C2
    // becomes A, C1, C2, S.
    if (spare != pins.end())
        std::rotate(spare, spare + 1, pins.end());
    const std::string type = layout::textMember(entry, "type");
    // The first pin then stands in the list twice with the same id, so from here on an id does not
    // identify a single row.
    if ((type == kSliderType || type == kListEntryType) && !pins.empty())
        pins.insert(pins.begin(), pins.front());
    // Numbered last, after the rotation and the insertion, so that position equals the index.
    // getConnectionPoint and getPinDatatype index pins_ with it directly.
    for (std::size_t i = 0; i < pins.size(); ++i)
        pins[i].position = static_cast<int32_t>(i);
    return pins;
}

KxmpDrawing_API::MP1_COLOR ModuleViewStruct::calcColor(const KxmpDrawing_API::MP1_COLOR& a,
                                                       const KxmpDrawing_API::MP1_COLOR& b, float t)
{
    // Nothing of the colour shows at opacity zero, and the formula would divide by zero.
    if (t == 0.0f)
        return a;
    const auto channel = [t](float x, float y) { return (x - (1.0f - t) * y) / t; };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), channel(a.a, b.a)};
}

// ---- layout -----------------------------------------------------------------------------------

KxmpDrawing::Factory ModuleViewStruct::drawingFactory()
{
    // Starts null so that, if no factory is supplied, measure sees an empty wrapper and falls back
    // to the estimated title width.
    KxmpDrawing_API::IMpFactory* factory = nullptr;
    GetDrawingFactory(&factory);
    return KxmpDrawing::Factory(factory);
}

// A title "Gain" with the value "0.5" reads "Gain: 0.5". measure and OnRender both use this text,
// so the block is sized for what it draws.
std::string ModuleViewStruct::shownTitle() const
{
    return value_.empty() ? title_ : title_ + ": " + value_;
}

// Height without nested modules: three shown pins give the title bar, three rows and the bottom
// margin. arrange uses it again to find where the nested view starts.
float ModuleViewStruct::blockHeight() const
{
    int32_t rows = 0;
    for (const Pin& pin : pins_)
        rows += pin.shown ? 1 : 0;
    return kTitleHeight + kRowHeight * static_cast<float>(rows) + kBottomMargin;
}

int32_t ModuleViewStruct::measure(SizeBase available, SizeBase* desired)
{
    if (desired == nullptr)
        return kxmp::MP_FAIL;
    // The estimate counts bytes of the string: "Gain: 0.5" has 9 and gives 63. A measured width
    // replaces it when a title format exists.
    float titleWidth = static_cast<float>(shownTitle().size()) * kEstimatedCharacterWidth;
    if (const KxmpDrawing::Factory factory = drawingFactory()) {
        resources_ = structDrawingResourcesCache.get(factory);
        if (resources_->title)
            titleWidth = resources_->title.GetTextExtentU(shownTitle()).width;
    }
    float least = std::ceil(std::max(kMinimumWidth, titleWidth + 2.0f * kLabelInset));
    float height = blockHeight();
    // A container's modules show below its pins, as large as they need.
    nestedSize_ = {0.0f, 0.0f};
    if (subView_ != nullptr && graphics_) {
        SizeBase inner{0.0f, 0.0f};
        graphics_->measure({ViewBase::kMeasureAllSize, ViewBase::kMeasureAllSize}, &inner);
        // A nested view with an infinite, NaN or empty size gets no room: nestedSize_ stays zero,
        // which arrange takes as nothing to place.
        if (std::isfinite(inner.width) && std::isfinite(inner.height) && inner.width > 0.0f && inner.height > 0.0f) {
            nestedSize_ = {std::ceil(std::min(inner.width, ViewBase::kMeasureAllSize)),
                           std::ceil(std::min(inner.height, ViewBase::kMeasureAllSize))};
            // Nested modules can widen the block, with the label inset kept free on both sides,
            // and add a second bottom margin below themselves.
            least = std::max(least, nestedSize_.width + 2.0f * kLabelInset);
            height += nestedSize_.height + kBottomMargin;
        }
    }
    // The width follows the space given; the height is the pins' (and the nested modules').
    const float width = std::isfinite(available.width) ? std::max(least, available.width) : least;
    *desired = {width, height};
    return kxmp::MP_OK;
}

void ModuleViewStruct::arrange(RectBase rect)
{
    bounds_ = rect;
    // Only a container's nested view gets room in the block; other plug-ins draw nothing here.
    pluginRect_ = {0.0f, 0.0f, 0.0f, 0.0f};
    if (subView_ != nullptr && graphics_ && nestedSize_.width > 0.0f) {
        // The nested view starts right under the last pin row, where the margin would otherwise
        // begin. pluginRect_ is relative to the block's corner, not to the parent.
        const float top = blockHeight() - kBottomMargin;
        pluginRect_ = {kLabelInset, top, kLabelInset + nestedSize_.width, top + nestedSize_.height};
        // The nested view is laid out from its own origin; its offset inside the block is applied
        // as a transform in OnRender.
        graphics_->arrange({0.0f, 0.0f, nestedSize_.width, nestedSize_.height});
    }
    // The dots stand half outside the block.
    clipRect_ = {rect.left - kDotRadius - 1.0f, rect.top, rect.right + kDotRadius + 1.0f, rect.bottom};
}

// Gives the dot's centre in the parent's coordinates: direction 0 on the left edge, anything else
// on the right. Position 2 lies two and a half rows below the title bar.
PointBase ModuleViewStruct::dotOf(const Pin& pin) const
{
    return {pin.direction == 0 ? bounds_.left : bounds_.right,
            bounds_.top + kTitleHeight + kRowHeight * static_cast<float>(pin.position) + kRowHeight / 2.0f};
}

RectBase ModuleViewStruct::labelOf(const Pin& pin, float maxWidth) const
{
    const float top = bounds_.top + kTitleHeight + kRowHeight * static_cast<float>(pin.position);
    // A block narrower than its two insets gives an empty label rather than a reversed one.
    // maxWidth must not be negative, since std::clamp needs ordered limits.
    const float width = std::clamp(bounds_.right - bounds_.left - 2.0f * kLabelInset, 0.0f, maxWidth);
    if (pin.direction == 0)
        return {bounds_.left + kLabelInset, top, bounds_.left + kLabelInset + width, top + kRowHeight};
    return {bounds_.right - kLabelInset - width, top, bounds_.right - kLabelInset, top + kRowHeight};
}

// ---- drawing ----------------------------------------------------------------------------------

void ModuleViewStruct::OnRender(KxmpDrawing::Graphics& g)
{
    // Fetched again for the factory that draws, since measure may have run without one.
    resources_ = structDrawingResourcesCache.get(g.GetFactory());
    const float width = bounds_.right - bounds_.left;
    const float height = bounds_.bottom - bounds_.top;
    const auto body = g.CreateSolidColorBrush(muted_ ? KxmpDrawing::colorFromSrgb(200, 200, 200)
                                                     : KxmpDrawing::colorFromSrgb(236, 236, 236));
    const auto bar = g.CreateSolidColorBrush(muted_ ? KxmpDrawing::colorFromSrgb(138, 138, 138)
                                                    : KxmpDrawing::colorFromSrgb(74, 98, 132));
    const auto ink = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(40, 40, 40));
    const auto white = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(255, 255, 255));

    // The block, its title bar rounded at the top only.
    const RectBase block{0.5f, 0.5f, width - 0.5f, height - 0.5f};
    g.FillRoundedRectangle({block, 4.0f, 4.0f}, body);
    // The bar reaches 4 below the title so that its lower rounded corners fall there. The
    // body-coloured rectangle on the next line covers that strip, leaving a straight lower edge.
    g.FillRoundedRectangle({{block.left, block.top, block.right, kTitleHeight + 4.0f}, 4.0f, 4.0f}, bar);
    g.FillRectangle({block.left, kTitleHeight, block.right, kTitleHeight + 4.0f}, body);
    g.DrawRoundedRectangle({block, 4.0f, 4.0f}, ink, 1.0f);
    if (resources_->title)
        g.DrawTextU(shownTitle(), resources_->title, {2.0f, 0.0f, width - 2.0f, kTitleHeight}, white,
                    KxmpDrawing_API::MP1_DRAW_TEXT_OPTIONS_CLIP);

    if (graphics_ && pluginRect_.right > pluginRect_.left) {
        const KxmpDrawing_API::MP1_MATRIX_3X2 base = g.GetTransform();
        KxmpDrawing_API::MP1_MATRIX_3X2 moved = base;
        // Puts the nested offset in front of the current transform, so it is scaled along with
        // everything else. With a scale of 2, an offset of 10 and a left of 5, the new offset is 5
        // * 2 + 10 = 20.
        moved._31 = pluginRect_.left * base._11 + pluginRect_.top * base._21 + base._31;
        moved._32 = pluginRect_.left * base._12 + pluginRect_.top * base._22 + base._32;
        g.SetTransform(moved);
        graphics_->OnRender(g.get());
        // Without this the pins drawn next would be shifted by the nested view's offset.
        g.SetTransform(base);
    }
    for (const Pin& pin : pins_) {
        if (!pin.shown)
            continue;
        const PointBase dot = dotOf(pin);
        // Drawing has its origin at the block's corner while dotOf works in parent coordinates, so
        // the bounds are taken off; the labels below need the same.
        const KxmpDrawing_API::MP1_ELLIPSE circle{{dot.x - bounds_.left, dot.y - bounds_.top}, kDotRadius, kDotRadius};
        // A partial pin shows as a ring.
        g.FillEllipse(circle, pin.partial ? body : g.CreateSolidColorBrush(pinColour(pin.datatype)));
        g.DrawEllipse(circle, pin.partial ? g.CreateSolidColorBrush(pinColour(pin.datatype)) : ink, 1.0f);
        // A label may use the block's width; only its first kMaxLabelWidth take presses.
        const RectBase label = labelOf(pin, bounds_.right - bounds_.left);
        const KxmpDrawing::TextFormat& format = pin.direction == 0 ? resources_->inputLabels : resources_->outputLabels;
        if (format)
            g.DrawTextU(pin.name, format,
                        {label.left - bounds_.left, label.top - bounds_.top, label.right - bounds_.left, label.bottom - bounds_.top},
                        ink, KxmpDrawing_API::MP1_DRAW_TEXT_OPTIONS_CLIP);
    }
}

// ---- pointer ----------------------------------------------------------------------------------

int32_t ModuleViewStruct::pinAtDot(PointBase point) const
{
    int32_t best = -1;
    // Starting at the reach limit makes one comparison serve both as range check and as search for
    // the nearest dot. The test is strict, so of two equally near dots the earlier pin wins.
    float bestDistance = kPinReachSquared;
    for (const Pin& pin : pins_) {
        const float d = distanceSquared(point, dotOf(pin));
        if (pin.shown && d < bestDistance) {
            bestDistance = d;
            best = pin.position;
        }
    }
    return best;
}

int32_t ModuleViewStruct::pinAtLabel(PointBase point) const
{
    for (const Pin& pin : pins_)
        if (pin.shown && contains(labelOf(pin, kMaxLabelWidth), point))
            return pin.position;
    return -1;
}

int32_t ModuleViewStruct::getPinUnderMouse(PointBase point)
{
    // The dot comes first because its reach can overlap a label, even that of a neighbouring row.
    const int32_t pin = pinAtDot(point);
    return pin >= 0 ? pin : pinAtLabel(point);
}

bool ModuleViewStruct::hitTest(int32_t flags, PointBase point)
{
    // The dots stand half outside the block, where the base test can miss them.
    return ViewChild::hitTest(flags, point) || pinAtDot(point) >= 0;
}

int32_t ModuleViewStruct::onPointerDown(int32_t flags, PointBase point)
{
    // The base class handles the press first. A result of 1, a view that ignores the mouse or a
    // press without the first button ends it here.
    const int32_t result = ModuleView::onPointerDown(flags, point);
    if (ignoreMouse_ || result == 1 || (flags & kxmp_gui_api::kPointerFirstButton) == 0)
        return result;
    // A press on a dot draws a wire; it takes no part in double clicks.
    if (const int32_t pin = pinAtDot(point); pin >= 0) {
        // Forgets an earlier press, so that a press on the block, one on a dot and another on the
        // block do not make a double click.
        pressedBefore_ = false;
        if (parent_ != nullptr)
            parent_->StartCableDrag(this, pin, getConnectionPoint(CableType::StructureCable, pin),
                                    (flags & kxmp_gui_api::kPointerOption) != 0, CableType::StructureCable);
        return kxmp::MP_OK;
    }
    // A steady clock cannot be set back or forward, so a change of the system time neither fakes
    // nor hides a double click.
    const auto now = std::chrono::steady_clock::now();
    if (pressedBefore_ && now - lastPress_ <= kDoubleClickTime) {
        // The pair is used up: a quick third press starts a new pair instead of opening the module
        // twice.
        pressedBefore_ = false;
        OnDoubleClicked();
        return kxmp::MP_OK;
    }
    pressedBefore_ = true;
    lastPress_ = now;
    if (const int32_t pin = pinAtLabel(point); pin >= 0)
        if (IPresenter* presenter = Presenter())
            presenter->HighlightConnector(handle_, pin);
    return kxmp::MP_OK;
}

// Sent for modules of whatever type; whether there is something to open is left to the presenter.
void ModuleViewStruct::OnDoubleClicked()
{
    if (IPresenter* presenter = Presenter())
        presenter->OnCommand(PresenterCommand::OpenContainer, handle_);
}

PointBase ModuleViewStruct::getConnectionPoint(CableType type, int32_t pin)
{
    if (type == CableType::PatchCable)
        return ModuleView::getConnectionPoint(type, pin);
    // An unknown position gives the origin, which a caller cannot tell from a real point by the
    // value alone.
    if (pin < 0 || static_cast<std::size_t>(pin) >= pins_.size())
        return {0.0f, 0.0f};
    return dotOf(pins_[static_cast<std::size_t>(pin)]);
}

// best, bestChild and bestPin carry the best match found so far in and out, so a view changes them
// just when it has a nearer pin that the presenter accepts.
void ModuleViewStruct::OnCableDrag(const CableDrag& cable, PointBase point, float& best, IViewChild*& bestChild,
                                   int32_t& bestPin)
{
    IPresenter* presenter = Presenter();
    if (presenter == nullptr || cable.type != CableType::StructureCable || !hitTest(0, point))
        return;
    // The end that is not dragged stays fixed: when end 0, the from end, is dragged, candidates
    // are checked against toModule and toPin.
    const bool fromDragged = cable.draggedEnd == 0;
    const int32_t fixedModule = fromDragged ? cable.toModule : cable.fromModule;
    const int32_t fixedPin = fromDragged ? cable.toPin : cable.fromPin;
    for (const Pin& pin : pins_) {
        const float d = distanceSquared(point, dotOf(pin));
        // Skips hidden pins, pins no nearer than the best so far, and the very pin the cable is
        // fixed to.
        if (!pin.shown || !(best > d) || (fixedModule == handle_ && fixedPin == pin.position))
            continue;
        if (!presenter->CanConnect(cable.type, fixedModule, fixedPin, handle_, pin.position))
            continue;
        best = d;
        bestChild = this;
        bestPin = pin.position;
    }
}

bool ModuleViewStruct::EndCableDrag(PointBase point, const CableDrag& cable)
{
    IPresenter* presenter = Presenter();
    if (presenter == nullptr || cable.type != CableType::StructureCable || !hitTest(0, point))
        return false;
    // Dropping on a label counts as well as dropping on a dot, whereas OnCableDrag measures
    // distances to dots alone.
    const int32_t pin = getPinUnderMouse(point);
    if (pin < 0)
        return false;
    presenter->AddConnector(cable.fromModule, cable.fromPin, handle_, pin, false);
    // True means that a pin was found and the request was sent; it does not tell whether the
    // presenter made the connection.
    return true;
}

// ---- the rest ---------------------------------------------------------------------------------

IViewChild* ModuleViewStruct::createAdorner(ViewBase* parent)
{
    return new ResizeAdornerStructure(parent, this);
}

// An area 101 wide and 100 high, centred over the block and ending 12 above it. A block from 100
// to 200 with its top at 300 gives 99.5 to 200.5 across and 188 to 288 down.
RectBase ModuleViewStruct::GetCpuRect() const
{
    const float centre = (bounds_.left + bounds_.right) / 2.0f;
    return {centre - 50.5f, bounds_.top - 112.0f, centre + 50.5f, bounds_.top - 12.0f};
}

void ModuleViewStruct::OnCpuUpdate(cpu_accumulator* accumulator)
{
    // Keeps the pointer, not a copy, so the accumulator must outlive its use here. The redraw goes
    // through the parent because the area lies outside the block.
    cpu_ = accumulator;
    if (parent_ != nullptr)
        parent_->ChildInvalidateRect(GetCpuRect());
}

int32_t ModuleViewStruct::getPinDatatype(int32_t pin) const
{
    // An unknown position gives 0, which cannot be told apart from a pin whose datatype is 0.
    return pin >= 0 && static_cast<std::size_t>(pin) < pins_.size() ? pins_[static_cast<std::size_t>(pin)].datatype : 0;
}

int32_t ModuleViewStruct::getPinGuiType(int32_t pin) const
{
    return pin >= 0 && static_cast<std::size_t>(pin) < pins_.size() && pins_[static_cast<std::size_t>(pin)].guiPin ? 1 : 0;
}

// ---- ResizeAdornerStructure -------------------------------------------------------------------

ResizeAdornerStructure::ResizeAdornerStructure(ViewBase* parent, IViewChild* module) : ResizeAdorner(parent, module, false)
{
    grip_ = false;
    // Without a module the frame keeps its initial value.
    if (module_ != nullptr)
        frame_ = frameAround(module_->getLayoutRect());
}

RectBase ResizeAdornerStructure::GetOutlineRect()
{
    const RectBase r = getLayoutRect();
    // Wider than the layout rectangle by the side margin and by 1 above and below.
    return {r.left - kSideMargin, r.top - 1.0f, r.right + kSideMargin, r.bottom + 1.0f};
}

bool ResizeAdornerStructure::hitTest(int32_t, PointBase point)
{
    // The handles alone take the pointer; a point elsewhere in the frame is no hit, so the adorner
    // does not claim it.
    const Handle h = handleAt(point);
    return h.column >= 0 && h.row >= 0;
}

void ResizeAdornerStructure::OnRender(KxmpDrawing::Graphics& g)
{
    const RectBase at = getLayoutRect();
    const RectBase o = GetOutlineRect();
    const auto brush = g.CreateSolidColorBrush(KxmpDrawing::colorFromRgb(hover_ ? kHoverColour : colour_));
    // The outline is moved to the adorner's own origin, and the half-unit inset keeps the one-unit
    // line inside the outline rectangle.
    g.DrawRectangle({o.left - at.left + 0.5f, o.top - at.top + 0.5f, o.right - at.left - 0.5f, o.bottom - at.top - 0.5f},
                    brush, 1.0f);
    for (const Handle& h : getNodes()) {
        const PointBase c{h.position.x - at.left, h.position.y - at.top};
        // A filled square 6 wide, centred on the handle's position.
        g.FillRectangle({c.x - 3.0f, c.y - 3.0f, c.x + 3.0f, c.y + 3.0f}, brush);
    }
}

} // namespace kx::gui

#pragma once
// The structure view's module view: a block with the module's title and one row per pin,
// its pins' dots on the edges (inputs left, outputs right) coloured by datatype. Wires
// (StructureWires.h) run between the dots; a press on a dot starts one, a drop on a dot asks
// the presenter to connect it.
//
//   layout entry ──constructor──> pin list (from "Pins": "Direction"/"Datatype" records,
//       "AutoCopy" copies, the first auto-duplicating pin moved last, sliders' and list
//       entries' first pin twice, numbered by position), title, muted flag
//   block: title bar kTitleHeight high, then kRowHeight per pin, kBottomMargin; its width
//       follows the space it is given, at least what the title needs
//   sharedGraphicResources_struct: the text formats, one set per drawing factory
//
// The module's GUI plug-in is built as on the panel but gets no room in the block: the block
// is the module's picture here, so the plug-in draws nothing and takes no pointer input. Only
// a container that shows its modules ("Controls on Module" starts true) draws them, in a
// nested structure view below its pins.
// UI thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/ConnectorView.h"
#include "gui/ModuleView.h"
#include "gui/ResizeAdorner.h"

namespace kx::gui {

struct cpu_accumulator;

// The text formats of structure blocks on one drawing factory.
struct sharedGraphicResources_struct {
    explicit sharedGraphicResources_struct(const KxmpDrawing::Factory& factory);

    KxmpDrawing::TextFormat inputLabels;  // "Verdana" 10, leading
    KxmpDrawing::TextFormat outputLabels; // "Verdana" 10, trailing
    KxmpDrawing::TextFormat title;        // "Arial" 12, centred
};

extern GraphicsResourceCache<sharedGraphicResources_struct> structDrawingResourcesCache;

class ModuleViewStruct : public ModuleView {
public:
    static constexpr float kTitleHeight = 16.0f;
    static constexpr float kRowHeight = 12.0f;
    static constexpr float kBottomMargin = 4.0f;
    static constexpr float kMinimumWidth = 60.0f;
    static constexpr float kDotRadius = 3.5f;
    // A press this near a dot (squared) takes the pin.
    static constexpr float kPinReachSquared = 144.0f;
    static constexpr float kLabelInset = 7.0f;
    static constexpr float kMaxLabelWidth = 40.0f;
    static constexpr std::chrono::milliseconds kDoubleClickTime{500};

    struct Pin {
        std::string name;
        int32_t id = 0;
        int32_t direction = 0; // 0 in, 1 out
        int32_t datatype = 0;
        bool guiPin = false;
        bool partial = false;
        bool shown = true;
        bool autoDuplicate = false;
        int32_t position = 0;
    };

    ModuleViewStruct(const Json::Value& entry, ViewBase* parent, HandleMap& map);

    // The pin records of a layout entry by the rules above (also for tests).
    static std::vector<Pin> pinsOf(const Json::Value& entry);
    // c such that (1 - t) b + t c = a, channel by channel (a when t is 0).
    static KxmpDrawing_API::MP1_COLOR calcColor(const KxmpDrawing_API::MP1_COLOR& a, const KxmpDrawing_API::MP1_COLOR& b,
                                                float t);

    int32_t measure(SizeBase available, SizeBase* desired) override;
    void arrange(RectBase rect) override;
    void OnRender(KxmpDrawing::Graphics& g) override;
    RectBase GetClipRect() override { return clipRect_; }
    bool hitTest(int32_t flags, PointBase point) override;
    using ModuleView::hitTest;
    int32_t onPointerDown(int32_t flags, PointBase point) override;
    PointBase getConnectionPoint(CableType type, int32_t pin) override;
    void OnCableDrag(const CableDrag& cable, PointBase dragPoint, float& bestDistanceSquared, IViewChild*& bestChild,
                     int32_t& bestPin) override;
    using ModuleView::OnCableDrag;
    bool EndCableDrag(PointBase point, const CableDrag& cable) override;
    bool isMuted() override { return muted_; }
    IViewChild* createAdorner(ViewBase* parent) override;
    using ModuleView::OnCpuUpdate;
    // Invalidates the strip above the block and keeps the figures (nothing draws them yet).
    void OnCpuUpdate(cpu_accumulator* accumulator);
    void OnDoubleClicked();

    // The pin at a point of the parent view: a dot within reach, nearest first, else a label
    // that holds it; -1 for none.
    int32_t getPinUnderMouse(PointBase point);
    // A 101-point-wide strip centred above the block, from 112 to 12 points above it.
    RectBase GetCpuRect() const;
    int32_t getPinDatatype(int32_t pin) const;
    int32_t getPinGuiType(int32_t pin) const;

    const std::vector<Pin>& pins() const { return pins_; }
    const std::string& title() const { return title_; }
    cpu_accumulator* cpuAccumulator() const { return cpu_; }

private:
    // The dot of a pin in the parent view's coordinates.
    PointBase dotOf(const Pin& pin) const;
    // The label rectangle of a pin in the parent view's coordinates, at most maxWidth wide.
    RectBase labelOf(const Pin& pin, float maxWidth) const;
    int32_t pinAtDot(PointBase point) const;
    int32_t pinAtLabel(PointBase point) const;
    std::string shownTitle() const;
    float blockHeight() const;
    KxmpDrawing::Factory drawingFactory();

    std::vector<Pin> pins_;
    std::shared_ptr<sharedGraphicResources_struct> resources_;
    bool muted_ = false;
    std::string value_; // "KX Slider" and "KX List Entry": the default of pin 1
    RectBase clipRect_{};
    SizeBase nestedSize_{0.0f, 0.0f}; // a container's modules, below the pins
    cpu_accumulator* cpu_ = nullptr;
    std::chrono::steady_clock::time_point lastPress_{};
    bool pressedBefore_ = false;
};

// The frame of a structure block: it hugs the block and only its handles take the pointer.
class ResizeAdornerStructure final : public ResizeAdorner {
public:
    static constexpr float kSideMargin = 6.5f;

    ResizeAdornerStructure(ViewBase* parent, IViewChild* module);

    RectBase GetOutlineRect() override;
    bool hitTest(int32_t flags, PointBase point) override;
    using ResizeAdorner::hitTest;
    void OnRender(KxmpDrawing::Graphics& g) override;
};

} // namespace kx::gui

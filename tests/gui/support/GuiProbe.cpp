/*
 * Implements a GUI module that writes the calls it gets into a text log and reacts as its pins
 * say, so a test can check what happened and in which order. setHost files the probe under its
 * handle in a map shared by the process, find looks it up there, and the destructor takes it out.
 * Overrides that also need the base behaviour log first and then call the base, so lines caused by
 * the base call come after their own.
 */
#include "support/GuiProbe.h"

#include <cstdio>
#include <cstring>

#include "engine/CModuleFactory.h"
#include "sdk/gui/Drawing.h"
#include "sdk/mp_registration.h"

using namespace kx::engine;

namespace kxtest {

namespace {

// The map does not own the probes; each entry must be gone before its probe is.
std::map<int32_t, GuiProbe*>& probes()
{
    static std::map<int32_t, GuiProbe*> map;
    return map;
}

// Flags are in hex without a prefix and %g drops trailing zeros: flags 0x2414 at (120, 20) give
// "move 2414 120,20". Tests compare this text exactly.
std::string point(const char* what, int32_t flags, KxmpDrawing_API::MP1_POINT p)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %x %g,%g", what, static_cast<unsigned>(flags), p.x, p.y);
    return text;
}

// The pin ids must agree with the initializePin calls in the constructor. Pin 10 is tied to the
// parameter declared above it by parameterId.
constexpr const char* kProbeXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="kxtest.probe" name="Probe" category="Test">
    <Parameters>
      <Parameter id="0" datatype="float" name="Param"/>
    </Parameters>
    <GUI graphicsApi="KxmpGui">
      <Pin id="0" name="In" datatype="float"/>
      <Pin id="1" name="Out" datatype="float" direction="out"/>
      <Pin id="2" name="Label" datatype="string" default="probe"/>
      <Pin id="3" name="Colour" datatype="int" default="0"/>
      <Pin id="4" name="Tip" datatype="string"/>
      <Pin id="5" name="Echo" datatype="bool"/>
      <Pin id="6" name="Width" datatype="float"/>
      <Pin id="7" name="Height" datatype="float"/>
      <Pin id="8" name="Capture" datatype="bool"/>
      <Pin id="9" name="Press" datatype="int" default="0"/>
      <Pin id="10" name="Param" datatype="float" parameterId="0"/>
      <Pin id="11" name="Timer" datatype="int" default="0"/>
      <Pin id="12" name="Edit" datatype="bool"/>
    </GUI>
  </Plugin>
</PluginList>)";

constexpr const char* kInvisibleXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="kxtest.invisible" name="Invisible" category="Test">
    <GUI>
      <Pin id="0" name="In" datatype="float" default="7"/>
    </GUI>
  </Plugin>
</PluginList>)";

// A module with DSP pins and no GUI class, for patch cables.
constexpr const char* kDspXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="kxtest.dsp" name="Dsp" category="Test">
    <Audio>
      <Pin id="0" name="In" datatype="float" rate="audio"/>
      <Pin id="1" name="Out" datatype="float" rate="audio" direction="out"/>
    </Audio>
  </Plugin>
</PluginList>)";

class Invisible final : public kxmp_gui::MpGuiInvisibleBase {
public:
    Invisible() { initializePin(0, in); }
    MpGuiPin<float> in;
};

} // namespace

GuiProbe::GuiProbe()
{
    // Only In and Timer get a handler. A change to another input has no immediate effect here;
    // Colour, for instance, is read at the next render.
    initializePin(0, in, &GuiProbe::onIn);
    initializePin(1, out);
    initializePin(2, label);
    initializePin(3, colour);
    initializePin(4, tip);
    initializePin(5, echo);
    initializePin(6, width);
    initializePin(7, height);
    initializePin(8, capture);
    initializePin(9, press);
    initializePin(10, param);
    initializePin(11, timer, &GuiProbe::onTimerPin);
    initializePin(12, edit);
}

void GuiProbe::onTimerPin()
{
    // Zero or less stops the timer, so the default of 0 leaves it off. With 30, a test that
    // advances 60 ms sees two ticks.
    if (timer > 0)
        StartTimer(timer);
    else
        StopTimer();
}

bool GuiProbe::OnTimer()
{
    log.push_back("tick");
    // True keeps the timer running for the next tick.
    return true;
}

GuiProbe::~GuiProbe()
{
    const auto found = probes().find(handle);
    // With duplicate handles the later probe has replaced the earlier one in the map. Comparing
    // the pointer keeps the earlier one's destruction from removing the later one's entry.
    if (found != probes().end() && found->second == this)
        probes().erase(found);
}

GuiProbe* GuiProbe::find(int32_t handle)
{
    const auto found = probes().find(handle);
    return found != probes().end() ? found->second : nullptr;
}

void GuiProbe::registerWith(CModuleFactory& registry)
{
    registry.RegisterPluginWithXml(kxmp::kSideGui2, kProbeXml, &kxmp::makeSdkObject<GuiProbe>);
    registry.RegisterPluginWithXml(kxmp::kSideGui2, kInvisibleXml, &kxmp::makeSdkObject<Invisible>);
    registry.RegisterPluginsXml(kDspXml);
}

int32_t GuiProbe::setHost(kxmp::IMpUnknown* host)
{
    const int32_t result = MpGuiGfxBase::setHost(host);
    // The handle is known only once there is a host, so filing happens here and not in the
    // constructor. Without a handle the probe still works but find cannot return it.
    if (host2_ && host2_->getHandle(handle) == kxmp::MP_OK)
        probes()[handle] = this;
    log.push_back("setHost");
    return result;
}

int32_t GuiProbe::initialize()
{
    log.push_back("initialize");
    return MpGuiGfxBase::initialize();
}

int32_t GuiProbe::setPin(int32_t pinId, int32_t voice, int32_t size, const void* data)
{
    std::string bytes;
    for (int32_t i = 0; i < size; ++i) {
        char hex[4];
        // Bytes are logged in memory order: on a little-endian machine 1.0f on pin 0 gives "setPin
        // 0 v0 4 0000803f". The unsigned cast matters, since a negative char would be widened and
        // print as more than two digits.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<const unsigned char*>(data)[i]);
        bytes += hex;
    }
    log.push_back("setPin " + std::to_string(pinId) + " v" + std::to_string(voice) + " " + std::to_string(size) + " " + bytes);
    return MpGuiGfxBase::setPin(pinId, voice, size, data);
}

int32_t GuiProbe::notifyPin(int32_t pinId, int32_t voice)
{
    log.push_back("notifyPin " + std::to_string(pinId));
    return MpGuiGfxBase::notifyPin(pinId, voice);
}

void GuiProbe::onIn()
{
    // The echo is sent from within the change of In. Switching Echo on later does not send the
    // value In already has.
    if (echo)
        pinTransmit(1, sizeof(float), &in.getValue(), 0);
}

int32_t GuiProbe::measure(KxmpDrawing_API::MP1_SIZE available, KxmpDrawing_API::MP1_SIZE* desired)
{
    char text[64];
    std::snprintf(text, sizeof text, "measure %g,%g", available.width, available.height);
    log.push_back(text);
    // Each side is decided alone: Width 202 and Height 0 with 200 x 100 available give 202 x 100.
    desired->width = width > 0.0f ? width.getValue() : available.width;
    desired->height = height > 0.0f ? height.getValue() : available.height;
    return kxmp::MP_OK;
}

int32_t GuiProbe::arrange(KxmpDrawing_API::MP1_RECT rect)
{
    char text[80];
    std::snprintf(text, sizeof text, "arrange %g,%g,%g,%g", rect.left, rect.top, rect.right, rect.bottom);
    log.push_back(text);
    return MpGuiGfxBase::arrange(rect);
}

int32_t GuiProbe::OnRender(KxmpDrawing_API::IMpDeviceContext* context)
{
    log.push_back("render");
    // The log line comes before this test, so a probe that paints nothing still counts its
    // renders.
    if (colour == 0)
        return kxmp::MP_OK;
    KxmpDrawing::Graphics g(context);
    auto brush = g.CreateSolidColorBrush(KxmpDrawing::colorFromRgb(static_cast<uint32_t>(colour.getValue())));
    // Only the size of rect_ is used; the fill starts at the probe's own origin.
    g.FillRectangle({0.0f, 0.0f, rect_.right - rect_.left, rect_.bottom - rect_.top}, brush);
    return kxmp::MP_OK;
}

int32_t GuiProbe::onPointerDown(int32_t flags, KxmpDrawing_API::MP1_POINT p)
{
    log.push_back(point("down", flags, p));
    if (capture && graphicsHost_)
        graphicsHost_->setCapture();
    if (edit && graphicsHost_) {
        // The entry covers a strip 20 high along the top of the probe, over its full width.
        KxmpDrawing_API::MP1_RECT where{0.0f, 0.0f, rect_.right - rect_.left, 20.0f};
        graphicsHost_->createPlatformTextEdit(&where, textEntry.put());
        if (!textEntry.isNull()) {
            const std::string text = label.toUtf8();
            textEntry.get()->SetText(text.c_str());
            // The callback can run after this method has returned, so the entry is a member and
            // not a local, and the probe must still exist when it runs. Typing "abc" with result 0
            // logs "text 0 abc".
            textEntry.ShowAsync([this](int32_t result) {
                kxmp_sdk::MpString typed;
                textEntry.get()->GetText(&typed);
                log.push_back("text " + std::to_string(result) + " " + typed.str());
            });
        }
    }
    // The host gets the Press pin's value as the result, so a layout can choose how a press is
    // answered.
    return press;
}

int32_t GuiProbe::onPointerMove(int32_t flags, KxmpDrawing_API::MP1_POINT p)
{
    log.push_back(point("move", flags, p));
    return kxmp::MP_OK;
}

int32_t GuiProbe::onPointerUp(int32_t flags, KxmpDrawing_API::MP1_POINT p)
{
    log.push_back(point("up", flags, p));
    if (capture && graphicsHost_)
        graphicsHost_->releaseCapture();
    return kxmp::MP_OK;
}

int32_t GuiProbe::onMouseWheel(int32_t flags, int32_t delta, KxmpDrawing_API::MP1_POINT p)
{
    log.push_back(point("wheel", flags, p) + " " + std::to_string(delta));
    return kxmp::MP_OK;
}

int32_t GuiProbe::setHover(bool isOver)
{
    log.push_back(isOver ? "hover on" : "hover off");
    return kxmp::MP_OK;
}

int32_t GuiProbe::getToolTip(KxmpDrawing_API::MP1_POINT, kxmp::IString* text)
{
    const std::string t = tip;
    // No tip is answered as a failure, with the caller's text left untouched, and not as a
    // successful empty string.
    if (t.empty())
        return kxmp::MP_FAIL;
    text->setData(t.data(), static_cast<int32_t>(t.size()));
    return kxmp::MP_OK;
}

int32_t GuiProbe::populateContextMenu(float, float, kxmp::IMpUnknown* sink)
{
    auto items = kxmp::MpPtr<kxmp::IMpContextItemSink>::query(sink, kxmp::MP_IID_CONTEXT_ITEM_SINK);
    if (!items)
        return kxmp::MP_FAIL;
    // 7 is the item's own id, and onContextMenu gets that id back whatever the item's place in the
    // whole menu: choosing the third entry can still set contextChoice to 7.
    items->AddItem(label.toUtf8().c_str(), 7, 0);
    return kxmp::MP_OK;
}

int32_t GuiProbe::onContextMenu(int32_t selection)
{
    contextChoice = selection;
    return kxmp::MP_OK;
}

int32_t GuiProbe::receiveMessageFromAudio(int32_t id, int32_t size, const void*)
{
    // Only the id and size are logged, not the content.
    log.push_back("message " + std::to_string(id) + " " + std::to_string(size));
    return kxmp::MP_OK;
}

void GuiProbe::transmit(int32_t pin, float value)
{
    pinTransmit(pin, sizeof value, &value, 0);
}

int GuiProbe::count(const std::string& prefix) const
{
    int n = 0;
    for (const std::string& line : log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

} // namespace kxtest

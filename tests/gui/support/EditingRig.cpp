/*
 * Runs an editor view over a JSON layout without a window and records, as text lines, what the
 * view asks of its presenter. The constructor registers the module types, joins view and
 * presenter, and then refreshes to build the view. Pointer helpers feed events straight into the
 * view; the resulting presenter calls append to one shared log, which tests read back by leading
 * word.
 */
#include "support/EditingRig.h"

#include "gui/GuiPatchAutomator3.h"
#include "platform/editor/EditorView.h"
#include "support/GuiProbe.h"

namespace kxtest {

namespace {

std::string number(float v)
{
    // Whole values lose their decimals, so 12.0f logs as "12", while 12.5f takes the
    // std::to_string form "12.500000".
    const auto whole = static_cast<long>(v);
    return static_cast<float>(whole) == v ? std::to_string(whole) : std::to_string(v);
}

} // namespace

void RecordingPresenter::AddConnector(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin, bool)
{
    log.push_back("connect " + std::to_string(fromModule) + " " + std::to_string(fromPin) + " " +
                  std::to_string(toModule) + " " + std::to_string(toPin));
}

void RecordingPresenter::ResizeModule(int32_t handle, int32_t column, int32_t row, KxmpDrawing_API::MP1_SIZE size)
{
    log.push_back("resize " + std::to_string(handle) + " " + std::to_string(column) + " " + std::to_string(row) + " " +
                  number(size.width) + " " + number(size.height));
}

void RecordingPresenter::DragSelection(KxmpDrawing_API::MP1_SIZE offset)
{
    log.push_back("drag " + number(offset.width) + " " + number(offset.height));
    // Unlike the other overrides here, which only log, this one also runs the base behaviour, so a
    // recorded drag still takes effect.
    JsonDocPresenter::DragSelection(offset);
}

int32_t RecordingPresenter::OnCommand(kx::gui::PresenterCommand command, int32_t handle)
{
    log.push_back("command " + std::to_string(static_cast<int32_t>(command)) + " " + std::to_string(handle));
    return 0;
}

void RecordingPresenter::HighlightConnector(int32_t handle, int32_t pin)
{
    log.push_back("highlight " + std::to_string(handle) + " " + std::to_string(pin));
}

EditingRig::EditingRig(int32_t viewType, const std::string& layout)
{
    kx::gui::registerEditorModules(registry);
    GuiProbe::registerWith(registry);
    kx::gui::JsonDocPresenter::setPrintLayoutProblems(false);
    view_ = new kx::gui::ContainerView({1000.0f, 1000.0f});
    // The lambda holds its own copy of the layout, so it stays valid after the constructor's
    // argument is gone.
    presenter_ = new RecordingPresenter(&controller, &registry, [layout] { return layout; });
    view_->setDocument(presenter_, viewType);
    presenter_->RefreshView();
}

EditingRig::~EditingRig()
{
    view_->release();
}

std::vector<std::string> EditingRig::logged(const std::string& word) const
{
    // The trailing space makes the whole first word match: "drag" finds "drag 5 0" but would not
    // find "dragged 5 0".
    std::vector<std::string> lines;
    for (const std::string& line : presenter_->log)
        if (line.compare(0, word.size() + 1, word + " ") == 0)
            lines.push_back(line);
    return lines;
}

void EditingRig::press(float x, float y)
{
    view_->onPointerDown(kx::platform::pointerflag::kLeftDown, {x, y});
}

void EditingRig::move(float x, float y)
{
    view_->onPointerMove(kx::platform::pointerflag::kMove, {x, y});
}

void EditingRig::release(float x, float y)
{
    view_->onPointerUp(kx::platform::pointerflag::kLeftUp, {x, y});
}

} // namespace kxtest

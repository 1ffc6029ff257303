#pragma once
// A view tree in edit mode, without a window: a root view of either type on a document
// presenter that edits and writes down what the view tree asks of it. Nothing draws; pointer
// events go to the root view with the flags a native view sends.
#include <memory>
#include <string>
#include <vector>

#include "engine/CModuleFactory.h"
#include "gui/ContainerView.h"
#include "gui/JsonDocPresenter.h"
#include "support/FakeController.h"

using namespace kx::engine;

namespace kxtest {

class RecordingPresenter final : public kx::gui::JsonDocPresenter {
public:
    using JsonDocPresenter::JsonDocPresenter;

    bool editEnabled() override { return true; }
    bool CanConnect(kx::gui::CableType, int32_t, int32_t, int32_t, int32_t) override { return true; }
    void AddConnector(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin, bool) override;
    void ResizeModule(int32_t handle, int32_t column, int32_t row, KxmpDrawing_API::MP1_SIZE size) override;
    void DragSelection(KxmpDrawing_API::MP1_SIZE offset) override;
    int32_t OnCommand(kx::gui::PresenterCommand command, int32_t handle) override;
    void HighlightConnector(int32_t handle, int32_t pin) override;

    // "connect FM FP TM TP", "resize H COLUMN ROW W H", "drag W H", "command C H", "highlight H P"
    std::vector<std::string> log;
};

class EditingRig {
public:
    EditingRig(int32_t viewType, const std::string& layout);
    ~EditingRig();
    EditingRig(const EditingRig&) = delete;
    EditingRig& operator=(const EditingRig&) = delete;

    kx::gui::ContainerView& view() { return *view_; }
    RecordingPresenter& presenter() { return *presenter_; }
    kx::gui::ModuleView* module(int32_t handle) { return presenter_->HandleToObject(handle); }
    // The log lines that start with the word.
    std::vector<std::string> logged(const std::string& word) const;

    void press(float x, float y);
    void move(float x, float y);
    void release(float x, float y);

    CModuleFactory registry;
    FakeController controller;

private:
    kx::gui::ContainerView* view_ = nullptr;
    RecordingPresenter* presenter_ = nullptr; // owned by the view
};

} // namespace kxtest

#pragma once
// A controller for editor tests: parameters by (module handle, module parameter id) with raw
// values per field and voice, observers told of every change, and a record of what the
// editor asked. Host control c is module parameter id ~c under module -1 (PatchCables: -50).
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gui/IGuiHost2.h"
#include "gui/IPresenter.h"

namespace kxtest {

class FakeController final : public kx::gui::IGuiHost2 {
public:
    struct Edit {
        int32_t handle;
        int32_t field;
        int32_t voice;
        std::string value;
        bool operator==(const Edit&) const = default;
    };

    FakeController() = default;
    // Tells the main presenter it is going, as the real controller does.
    ~FakeController();

    // A parameter: its handle, with `voices` voices of float value `value`.
    int32_t addParameter(int32_t moduleHandle, int32_t moduleParamId, int32_t handle, float value, int32_t voices = 1);
    void setRaw(int32_t handle, int32_t field, int32_t voice, std::string value);
    std::string raw(int32_t handle, int32_t field, int32_t voice = 0) const;
    float floatValue(int32_t handle, int32_t field = 0, int32_t voice = 0) const;
    // A change from elsewhere (host automation): stored and told to every observer.
    void changeFromHost(int32_t handle, int32_t field, int32_t voice, std::string value);

    int32_t RegisterGui2(kxmp::IMpParameterObserver* observer) override;
    int32_t UnRegisterGui2(kxmp::IMpParameterObserver* observer) override;
    kx::foundation::RawView getParameterValue(int32_t handle, int32_t field, int32_t voice = 0) override;
    void setParameterValue(kx::foundation::RawView value, int32_t handle, int32_t field = 0, int32_t voice = 0) override;
    void initializeGui(kxmp::IMpParameterObserver* observer, int32_t handle, int32_t field) override;
    int32_t sendSdkMessageToAudio(int32_t moduleHandle, int32_t id, int32_t size, const void* data) override;
    int32_t getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) override;
    int32_t getParameterModuleAndParamId(int32_t, int32_t*, int32_t*) override { return -1; }
    int32_t resolveFilename(const wchar_t* name, int32_t capacity, wchar_t* out) override;
    int32_t getController(int32_t, kxmp::IMpController**) override { return 0; }
    void serviceGuiQueue() override {}
    void LoadNativePresetFile(const char*) override {}
    void setMainPresenter(kx::gui::IPresenter* presenter) override { mainPresenter = presenter; }

    std::vector<Edit> edits;                          // setParameterValue calls
    std::vector<std::pair<int32_t, int32_t>> initialized; // initializeGui (handle, field)
    std::vector<kxmp::IMpParameterObserver*> observers;
    std::vector<std::tuple<int32_t, int32_t, std::string>> sdkMessages; // module, id, bytes
    kx::gui::IPresenter* mainPresenter = nullptr;
    std::wstring resourceFolder = L"/nonexistent/Resources/";

private:
    void notify(int32_t handle, int32_t field, int32_t voice, const std::string& value);

    std::map<std::pair<int32_t, int32_t>, int32_t> handles_;
    std::map<int32_t, int32_t> voices_;
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::string> values_;
    std::string scratch_;
};

// Raw bytes of a float / of a value of any trivially copyable type.
template <class T>
std::string rawOf(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
float floatOf(const std::string& raw);

} // namespace kxtest

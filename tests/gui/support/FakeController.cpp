/*
 * Keeps parameter values as raw byte strings keyed by handle, field and voice, and passes changes
 * on to the registered observers. An edit through setParameterValue is recorded and then takes the
 * same path as a host change: stored first, then told to the observers, including the one that
 * made the edit if it is registered. addParameter and setRaw store silently. An unknown key reads
 * as empty bytes, which floatOf turns into 0.
 */
#include "support/FakeController.h"

#include <algorithm>
#include <cstring>

using namespace kx::foundation;

namespace kxtest {

FakeController::~FakeController()
{
    if (mainPresenter != nullptr)
        mainPresenter->OnControllerDeleted();
}

int32_t FakeController::addParameter(int32_t moduleHandle, int32_t moduleParamId, int32_t handle, float value,
                                     int32_t voices)
{
    handles_[{moduleHandle, moduleParamId}] = handle;
    voices_[handle] = voices;
    for (int32_t v = 0; v < voices; ++v) {
        values_[{handle, 0, v}] = rawOf(value);
        // Field 15 starts at a tenth of the value: 5 gives 5 in field 0 and 0.5 here, for each
        // voice.
        values_[{handle, 15, v}] = rawOf(value / 10.0f);
    }
    return handle;
}

void FakeController::setRaw(int32_t handle, int32_t field, int32_t voice, std::string value)
{
    values_[{handle, field, voice}] = std::move(value);
}

std::string FakeController::raw(int32_t handle, int32_t field, int32_t voice) const
{
    const auto found = values_.find({handle, field, voice});
    return found != values_.end() ? found->second : std::string();
}

float FakeController::floatValue(int32_t handle, int32_t field, int32_t voice) const
{
    return floatOf(raw(handle, field, voice));
}

void FakeController::changeFromHost(int32_t handle, int32_t field, int32_t voice, std::string value)
{
    // Stored before the observers hear of it, so one that reads the parameter back while being
    // told gets the new value.
    values_[{handle, field, voice}] = value;
    notify(handle, field, voice, value);
}

int32_t FakeController::RegisterGui2(kxmp::IMpParameterObserver* observer)
{
    observers.push_back(observer);
    return 0;
}

int32_t FakeController::UnRegisterGui2(kxmp::IMpParameterObserver* observer)
{
    const auto found = std::find(observers.begin(), observers.end(), observer);
    if (found != observers.end())
        observers.erase(found);
    return 0;
}

RawView FakeController::getParameterValue(int32_t handle, int32_t field, int32_t voice)
{
    // raw returns a temporary, so the bytes are kept in a member for the view; the next call
    // overwrites them.
    scratch_ = raw(handle, field, voice);
    return RawView(scratch_);
}

void FakeController::setParameterValue(RawView value, int32_t handle, int32_t field, int32_t voice)
{
    edits.push_back({handle, field, voice, value.toString()});
    changeFromHost(handle, field, voice, value.toString());
}

void FakeController::initializeGui(kxmp::IMpParameterObserver* observer, int32_t handle, int32_t field)
{
    initialized.emplace_back(handle, field);
    const auto count = voices_.find(handle);
    // Only the given observer is told. A handle that was not added counts as one voice; one added
    // with 3 voices gets voices 0, 1 and 2.
    for (int32_t v = 0; v < (count != voices_.end() ? count->second : 1); ++v) {
        const std::string value = raw(handle, field, v);
        observer->setParameter(handle, field, v, value.data(), static_cast<int32_t>(value.size()));
    }
}

int32_t FakeController::sendSdkMessageToAudio(int32_t moduleHandle, int32_t id, int32_t size, const void* data)
{
    sdkMessages.emplace_back(moduleHandle, id, std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
    return 0;
}

int32_t FakeController::getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId)
{
    const auto found = handles_.find({moduleHandle, moduleParameterId});
    return found != handles_.end() ? found->second : -1;
}

int32_t FakeController::resolveFilename(const wchar_t* name, int32_t capacity, wchar_t* out)
{
    // A name starting with a slash is taken as a full path; another is appended to resourceFolder,
    // and null gives the folder alone.
    const std::wstring full = name != nullptr && name[0] == L'/' ? std::wstring(name) : resourceFolder + (name ? name : L"");
    if (out == nullptr || capacity <= 0)
        return -1;
    // The terminator needs a place too: a path of 10 characters needs a capacity of 11. Otherwise
    // the output becomes an empty string.
    if (full.size() >= static_cast<size_t>(capacity)) {
        out[0] = 0;
        return -1;
    }
    std::copy(full.begin(), full.end(), out);
    out[full.size()] = 0;
    return 0;
}

void FakeController::notify(int32_t handle, int32_t field, int32_t voice, const std::string& value)
{
    // An observer may register or unregister others while it is told, which would break a loop
    // over the live list. The loop runs over a copy and checks each entry against the live list,
    // so one removed meanwhile is not called; one added meanwhile misses this change.
    const std::vector<kxmp::IMpParameterObserver*> snapshot = observers;
    for (kxmp::IMpParameterObserver* observer : snapshot)
        if (std::find(observers.begin(), observers.end(), observer) != observers.end())
            observer->setParameter(handle, field, voice, value.data(), static_cast<int32_t>(value.size()));
}

float floatOf(const std::string& raw)
{
    float f = 0.0f;
    if (raw.size() >= sizeof f)
        std::memcpy(&f, raw.data(), sizeof f);
    return f;
}

} // namespace kxtest

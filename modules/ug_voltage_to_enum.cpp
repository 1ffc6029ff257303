// "Voltage To List", "Voltage To List2" and "KX Int To List": a number picks an item of the
// enum list that the patch file gives the "List Out" plug, and the item's value is sent.
//
// The voltage modules spread 0 V .. 10 V evenly over the items and hold the current item
// inside a window around it (hysteresis), so a noisy input does not flicker between two.
// They differ only in that window: "Voltage To List2" reaches two thirds of a step to each
// side of the item's centre; "Voltage To List" sizes its window in steps of 1 / n while it
// maps in steps of 1 / (n - 1), so its window is not centred on the item.
//
// The list comes from the patch file, so its size is capped: a "range" of millions of values
// would otherwise become a table of that size. Separators are not items one can pick.
#include <algorithm>
#include <cmath>
#include <vector>

#include <tinyxml.h>

#include "engine/ug_base.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/it_enum_list.h"
#include "modules/ModuleRegistration.h"
#include "modules/SignalConversions.h"
#include "modules/ug_voltage_to_enum.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

std::vector<int16_t> enumItemValues(const std::wstring& list)
{
    std::vector<int16_t> values;
    it_enum_list it(list);
    for (it.First(); !it.IsDone() && static_cast<int>(values.size()) < kMaxListItems; it.Next()) {
        if (it.IsSeparator())
            continue;
        const int32_t v = it.CurrentItem().value;
        values.push_back(static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)));
    }
    if (values.empty())
        values.push_back(0);
    return values;
}

namespace {

constexpr float kFar = 1e8f;
constexpr int16_t kNoValue = -32768;  // no item has it: the first evaluation always sends

// What the three modules share: the list text from the patch and its value table.
class ug_enum_list_base : public ug_base {
public:
    int Setup(IKxAudioMaster* master, TiXmlElement* moduleElement) override
    {
        const int result = ug_base::Setup(master, moduleElement);
        TiXmlElement* plugsElement = moduleElement ? moduleElement->FirstChildElement("Plugs") : nullptr;
        for (TiXmlElement* e = plugsElement ? plugsElement->FirstChildElement("Plug") : nullptr; e;
             e = e->NextSiblingElement("Plug"))
            if (const char* list = e->Attribute("EnumList"))
                listText_ = Utf8ToWstring(list);
        return result;
    }

    ug_base* Clone(CUGLookupList& list) override
    {
        ug_base* clone = ug_base::Clone(list);
        if (auto* same = dynamic_cast<ug_enum_list_base*>(clone))
            same->listText_ = listText_;
        return clone;
    }

    int Open() override
    {
        ug_base::Open();
        current_ = kNoValue;
        table_ = enumItemValues(listText_);
        return 0;
    }

protected:
    int itemCount() const noexcept { return static_cast<int>(table_.size()); }

    // Sends item `index`'s value when it differs from the one sent last; true when sent.
    bool sendItem(int index, int64_t time) noexcept
    {
        const int16_t v = table_[static_cast<size_t>(index)];
        if (v == current_)
            return false;
        current_ = v;
        SendPinsCurrentValue(time, plugs[1]);
        return true;
    }

    int16_t current_ = kNoValue;

private:
    std::wstring listText_;
    std::vector<int16_t> table_;
};

class ug_voltage_to_enum : public ug_enum_list_base {
public:
    ug_voltage_to_enum() { SetSubProcess(&ug_voltage_to_enum::sub_process); }
    static ug_base* CreateObject() { return new ug_voltage_to_enum; }
    ug_base* Create() override { return new ug_voltage_to_enum; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"Input signal", &input_);
        ListPin(list, &current_, L"List Out", DR_OUT, DT_ENUM, L"0", L"", 0, L"", nullptr);
    }

    int Open() override
    {
        ug_enum_list_base::Open();
        lower_ = upper_ = kFar;
        return 0;
    }

    void onSetPin(int64_t time, UPlug* plug, state_type state) noexcept override
    {
        if (plug != plugs[0])
            return;
        if (state == STATE_STREAMING) {
            SetSubProcess(&ug_voltage_to_enum::sub_process);
        } else {
            evaluate(plug->getValue(), time);
            SetSubProcess(&ug_voltage_to_enum::process_sleep);
        }
    }

protected:
    // The window around item i within which the input keeps it.
    virtual void limits(int i, int n, float& lower, float& upper) const noexcept
    {
        const float c = 1.0f / static_cast<float>(std::max(1, n));
        lower = i == 0 ? -kFar : c * static_cast<float>(i) - c / 3.0f;
        upper = i >= n - 1 ? kFar : static_cast<float>(i + 1) * c + c / 3.0f;
    }

private:
    void evaluate(float x, int64_t time) noexcept
    {
        const int n = itemCount();
        // Item i is centred on i / (n - 1). Clamped in float; NaN picks the first item.
        const float position = std::floor(x * static_cast<float>(n - 1) + 0.5f);
        const int index = truncToRange(position, 0, n - 1);
        if (sendItem(index, time))
            limits(index, n, lower_, upper_);
    }

    void sub_process(int start, int count) noexcept
    {
        for (int i = start; i < start + count; ++i) {
            const float x = input_[i];
            if (lower_ <= x && x <= upper_)
                continue;
            evaluate(x, sampleClock + (i - start));
        }
    }

    float* input_ = nullptr;
    float lower_ = kFar;
    float upper_ = kFar;
};

class ug_voltage_to_enum2 final : public ug_voltage_to_enum {
public:
    static ug_base* CreateObject() { return new ug_voltage_to_enum2; }
    ug_base* Create() override { return new ug_voltage_to_enum2; }

protected:
    void limits(int i, int n, float& lower, float& upper) const noexcept override
    {
        lower = -kFar;
        upper = kFar;
        if (n < 2)
            return;
        const float d = 1.0f / static_cast<float>(n - 1);
        if (i > 0)
            lower = static_cast<float>(i - 1) * d + d / 3.0f;
        if (i < n - 1)
            upper = static_cast<float>(i + 1) * d - d / 3.0f;
    }
};

class ug_int_to_enum final : public ug_enum_list_base {
public:
    static ug_base* CreateObject() { return new ug_int_to_enum; }
    ug_base* Create() override { return new ug_int_to_enum; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, &input_, L"Signal in", DR_IN, DT_INT, L"0", L"", 0, L"", nullptr);
        ListPin(list, &current_, L"List Out", DR_OUT, DT_ENUM, L"0", L"", 0, L"", nullptr);
    }

    void onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept override
    {
        if (plug != plugs[0])
            return;
        sendItem(std::clamp(input_, 0, itemCount() - 1), time);
        SetSubProcess(&ug_int_to_enum::process_sleep);
    }

private:
    int32_t input_ = 0;
};

const bool registered[] = {
    registerNumbered(L"Voltage To List", 499, 144, &ug_voltage_to_enum::CreateObject, 0x100),
    registerNumbered(L"Voltage To List2", 487, 299, &ug_voltage_to_enum2::CreateObject, 0x100),
    registerNumbered(L"KX Int To List", 135, 299, &ug_int_to_enum::CreateObject, 0x100),
};

} // namespace

KX_MODULE_LINK_KEEPER(ug_voltage_to_enum)

} // namespace kx::modules

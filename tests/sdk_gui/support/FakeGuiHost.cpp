/*
 * Answers interface queries according to the host's two switches, and keeps what a module
 * transmits or invalidates as plain values that a test can compare later.
 */
#include "support/FakeGuiHost.h"

#include "support/RecordingDrawing.h"

#include <cstring>

namespace kx_test {

int32_t FakeGuiHost::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    ++queries;
    *out = nullptr;
    // The plain unknown id goes with the host interface, so clearing answersHost2 refuses that id
    // too. The casts matter, as each base has its own table.
    if (answersHost2 && (iid == kxmp::MP_IID_UI_HOST2 || iid == kxmp::MP_IID_UNKNOWN))
        *out = static_cast<kxmp::IMpUserInterfaceHost2*>(this);
    else if (answersGraphicsHost && (iid == kxmp_gui::KX_IID_GRAPHICS_HOST || iid == kxmp_gui::KX_IID_GRAPHICS_HOST_BASE))
        *out = static_cast<kxmp_gui::IMpGraphicsHost*>(this);
    return *out ? kxmp::MP_OK : kxmp::MP_NOSUPPORT;
}

int32_t FakeGuiHost::pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The bytes are copied, so the caller's buffer may go away. A size of zero or less records an
    // empty entry.
    transmitted.push_back({pinId, std::vector<unsigned char>(bytes, bytes + (size > 0 ? size : 0)), voice});
    return kxmp::MP_OK;
}

// Answers "<type>:<name>" so tests see what was asked.
int32_t FakeGuiHost::RegisterResourceUri(const char* name, const char* type, kxmp::IString* uri)
{
    // Both strings must be non-null; type "Image" and name "knob" give "Image:knob".
    const std::string text = std::string(type) + ":" + name;
    uri->setData(text.data(), static_cast<int32_t>(text.size()));
    return kxmp::MP_OK;
}

int32_t FakeGuiHost::FindResourceU(const char* name, const char* type, kxmp::IString* uri)
{
    return RegisterResourceUri(name, type, uri);
}

int32_t FakeGuiHost::invalidateRect(const KxmpDrawing_API::MP1_RECT* rect)
{
    invalidated.push_back(rect ? describeRect(rect) : "all");
    return kxmp::MP_OK;
}

} // namespace kx_test

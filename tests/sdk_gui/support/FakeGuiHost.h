/*
 * Stands in for the host side of a GUI module, with both host interfaces on one object. A test
 * sets the switches and canned answers, hands the host to a module, then reads the recorded
 * vectors. Requests that would create something fail, while plain notifications succeed without
 * leaving a trace. Since the reference count is fixed, the test must keep the host alive longer
 * than the module using it.
 */
#pragma once
// A GUI host for module tests: records what the module transmits and asks for.
// Lives by value (addRef and release answer 1), as the editor's module views do.

#include "sdk/gui/mp_gui_api.h"

#include <string>
#include <vector>

namespace kx_test {

// One pinTransmit call, with its own copy of the payload.
struct Transmitted {
    int32_t pinId;
    std::vector<unsigned char> bytes;
    int32_t voice;
};

class FakeGuiHost final : public kxmp::IMpUserInterfaceHost2, public kxmp_gui::IMpGraphicsHost {
public:
    // Which interfaces queryInterface admits to.
    bool answersHost2 = true;
    // Clear one switch to see how a module copes with a host that has only the other interface.
    bool answersGraphicsHost = true;

    std::vector<Transmitted> transmitted;
    std::vector<std::string> invalidated; // "all" or the rectangle
    // Counts refused queries as well as answered ones.
    int queries = 0;
    int32_t handle = 7;                                      // what getHandle answers
    KxmpDrawing_API::IMpFactory* drawingFactory = nullptr;  // GetDrawingFactory's answer (not counted); none: -1

    // This override and the two below serve both bases, which each inherit the same three
    // operations.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    // IMpUserInterfaceHost2
    int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) override;
    // Like the other failing creations here, leaves the caller's pointer unwritten, so only the
    // return code may be relied on.
    int32_t createPinIterator(kxmp::IMpPinIterator**) override { return kxmp::MP_FAIL; }
    int32_t getHandle(int32_t& returnHandle) override
    {
        returnHandle = handle;
        return kxmp::MP_OK;
    }
    int32_t sendMessageToAudio(int32_t, int32_t, const void*) override { return kxmp::MP_OK; }
    int32_t ClearResourceUris() override { return kxmp::MP_OK; }
    int32_t RegisterResourceUri(const char* name, const char* type, kxmp::IString* uri) override;
    int32_t OpenUri(const char*, kxmp::IProtectedFile2**) override { return kxmp::MP_FAIL; }
    int32_t FindResourceU(const char* name, const char* type, kxmp::IString* uri) override;
    int32_t LoadPresetFile_DEPRECATED(const char*) override { return kxmp::MP_FAIL; }

    // IMpGraphicsHost
    int32_t createFileDialog(int32_t, kxmp_gui::IMpFileDialog**) override { return kxmp::MP_FAIL; }
    int32_t GetDrawingFactory(KxmpDrawing_API::IMpFactory** factory) override
    {
        *factory = drawingFactory;
        return drawingFactory ? kxmp::MP_OK : kxmp::MP_FAIL;
    }
    int32_t invalidateRect(const KxmpDrawing_API::MP1_RECT* rect) override;
    int32_t invalidateMeasure() override { return kxmp::MP_OK; }
    int32_t setCapture() override { return kxmp::MP_OK; }
    // Answers "not captured" even after setCapture, as no capture state is kept.
    int32_t getCapture(int32_t& captured) override
    {
        captured = 0;
        return kxmp::MP_OK;
    }
    int32_t releaseCapture() override { return kxmp::MP_OK; }
    int32_t createPlatformMenu(KxmpDrawing_API::MP1_RECT*, kxmp_gui::IMpPlatformMenu**) override { return kxmp::MP_FAIL; }
    int32_t createPlatformTextEdit(KxmpDrawing_API::MP1_RECT*, kxmp_gui::IMpPlatformText**) override
    {
        return kxmp::MP_FAIL;
    }
    int32_t createOkCancelDialog(int32_t, kxmp_gui::IMpOkCancelDialog**) override { return kxmp::MP_FAIL; }
};

} // namespace kx_test

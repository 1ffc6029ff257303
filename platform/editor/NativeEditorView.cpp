/*
 * Turns the host's platform type string into a view. The support check and the factory compare the
 * string with the same two constants, and the factory runs the check first, so a type that is not
 * X11 can be treated as headless without another comparison.
 */
#include "platform/editor/NativeEditorView.h"

#include <cstdint>
#include <string>

#include "platform/editor/HeadlessEditorView.h"
#include "platform/editor/X11EditorView.h"

namespace kx::platform {

bool isNativeViewTypeSupported(const char* platformType)
{
    if (platformType == nullptr)
        return false;
    const std::string type(platformType);
    return type == kHeadlessPlatformType || type == kX11PlatformType;
}

std::unique_ptr<NativeEditorView> createNativeView(const char* platformType, NativeViewContext context)
{
    if (!isNativeViewTypeSupported(platformType))
        return nullptr;
    if (std::string(platformType) == kX11PlatformType) {
        std::string error;
        // The host hands the window id as the pointer's value.
        const auto window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context.parent));
        auto view = X11EditorView::create(window, context.controller, std::move(context.options), context.watcher, error);
        // The reason reaches the caller just when creation failed and a string was given for it.
        if (!view && context.error != nullptr)
            *context.error = error;
        return view;
    }
    return std::make_unique<HeadlessEditorView>(context.controller, std::move(context.options));
}

} // namespace kx::platform

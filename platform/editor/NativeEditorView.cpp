#include "platform/editor/NativeEditorView.h"

#include <string>

#include "platform/editor/HeadlessEditorView.h"

namespace kx::platform {

bool isNativeViewTypeSupported(const char* platformType)
{
    return platformType != nullptr && std::string(platformType) == kHeadlessPlatformType;
}

std::unique_ptr<NativeEditorView> createNativeView(const char* platformType, NativeViewContext context)
{
    if (!isNativeViewTypeSupported(platformType))
        return nullptr;
    return std::make_unique<HeadlessEditorView>(context.controller, std::move(context.options));
}

} // namespace kx::platform

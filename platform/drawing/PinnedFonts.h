#pragma once
// A fontconfig configuration that sees only the DejaVu core faces (DejaVu
// Sans, Serif and Sans Mono, regular and bold, as the fonts-dejavu-core
// package installs them) with hinting off, so text measures and renders the
// same on every machine. The generic families map to them: "sans-serif" and
// "sans" to DejaVu Sans, "serif" to DejaVu Serif, "monospace" and "mono" to
// DejaVu Sans Mono; any other family falls back to DejaVu Sans. Italic is
// slanted from the upright face.
// Any thread: one configuration serves the editors of every instance (fontconfig
// counts its references atomically and locks its caches).

#include <fontconfig/fontconfig.h>

namespace kx::platform::cairo {

// The folder the configuration reads fonts from.
inline constexpr const char* kPinnedFontFolder = "/usr/share/fonts/truetype/dejavu";

// The shared configuration, built on first use (one reference for the
// caller), or null when fontconfig refuses it.
FcConfig* pinnedFontConfig();

} // namespace kx::platform::cairo

/*
 * Parses a fontconfig document held in memory into one configuration and lends it out by reference
 * count. The first call of pinnedFontConfig runs build, and the result, a failure included, stays
 * for the life of the process. The document decides which font files are visible, which family a
 * generic name leads to, and how an upright face is sheared by 0.2 when a slanted one was asked
 * for.
 */
#include "platform/drawing/PinnedFonts.h"

namespace kx::platform::cairo {

namespace {

// The six files of fonts-dejavu-core are taken and every other file in the
// folder refused, so a machine with more DejaVu faces (light, condensed,
// oblique) still resolves weights and styles to the same faces.
constexpr const char* kConfiguration = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <selectfont>
    <acceptfont>
      <glob>/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf</glob>
      <glob>/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf</glob>
      <glob>/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf</glob>
      <glob>/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf</glob>
      <glob>/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf</glob>
      <glob>/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf</glob>
    </acceptfont>
    <rejectfont><glob>*</glob></rejectfont>
  </selectfont>
  <alias binding="same"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>sans</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>system-ui</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias binding="same"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias binding="same"><family>mono</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <match target="pattern">
    <edit name="family" mode="append_last"><string>DejaVu Sans</string></edit>
  </match>
  <match target="font">
    <edit name="hinting" mode="assign"><bool>false</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintnone</const></edit>
    <edit name="autohint" mode="assign"><bool>false</bool></edit>
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
  </match>
  <match target="font">
    <test name="slant" compare="eq"><const>roman</const></test>
    <test target="pattern" name="slant" compare="not_eq"><const>roman</const></test>
    <edit name="matrix" mode="assign">
      <times><name>matrix</name><matrix><double>1</double><double>0.2</double><double>0</double><double>1</double></matrix></times>
    </edit>
    <edit name="slant" mode="assign"><const>oblique</const></edit>
  </match>
</fontconfig>
)";

FcConfig* build()
{
    FcConfig* config = FcConfigCreate();
    if (!config)
        return nullptr;
    // The order matters: parsing records the folder and the rules, and building the font set then
    // scans that folder under those rules. If parsing fails, the scan is skipped.
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kConfiguration), FcTrue) ||
        !FcConfigBuildFonts(config)) {
        FcConfigDestroy(config);
        return nullptr;
    }
    // Zero turns off fontconfig's periodic check for changed files, so the font set stays as it
    // was built.
    FcConfigSetRescanInterval(config, 0);
    return config;
}

} // namespace

FcConfig* pinnedFontConfig()
{
    // Initialisation of a local static is thread-safe and happens once; a null result is kept too,
    // so a failed build is not tried again.
    static FcConfig* const shared = build();
    // The static keeps its own reference, so a caller's FcConfigDestroy cannot free the shared
    // configuration.
    return shared ? FcConfigReference(shared) : nullptr;
}

} // namespace kx::platform::cairo

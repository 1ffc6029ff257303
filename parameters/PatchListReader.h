#pragma once
// Reading the per-voice values of a "patch-list" element, shared by the patch file's
// "Parameter" elements and the preset document's "Param" elements:
//
//   <patch-list><s repeat="3">0.5</s><s>0.25</s>0.1 0.2</patch-list>
//
// gives voices 0-2 the text 0.5, voice 3 0.25, then voices 4 and 5 the items of the
// list's own text. Voices at or beyond the voice count are ignored, and the loops end
// there, so a huge "repeat" or item list costs nothing.
//
// Any thread.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/StringHelpers.h"

namespace kx::parameters {

class PatchListFiller {
public:
    explicit PatchListFiller(int32_t voiceCount) noexcept : voiceCount_(std::max(voiceCount, 0)) {}

    // An "s" element: store(voice, text) for `repeat` voices from the running index; a
    // repeat of 0 or less skips the element.
    template <class F>
    void addRun(const std::string& text, int32_t repeat, F&& store)
    {
        if (repeat <= 0) return;
        const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{next_} + repeat, voiceCount_));
        for (; next_ < end; ++next_)
            store(next_, text);
    }

    // The list's own text: one item per voice from the running index, split as
    // XmlSplitString splits, and read only as far as there are voices.
    template <class F>
    void addItems(const char* text, F&& store)
    {
        kx::foundation::XmlSplitStringEach(text, [&](std::string_view item) {
            if (full()) return false;
            store(next_++, std::string(item));
            return !full();
        });
    }

    bool full() const noexcept { return next_ >= voiceCount_; }

private:
    int32_t voiceCount_;
    int32_t next_ = 0;
};

} // namespace kx::parameters

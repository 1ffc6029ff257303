#pragma once
// The 128-entry note table of a module that maps notes from many MIDI 1.0 channels onto the
// note numbers of one MIDI 2.0 channel. Each entry stands for one sounding note: the key it
// was allocated for (source channel x 128 + source note), the source note it last carried,
// the note number it is sent as (entry k: k) and whether it sounds.
//
// Plain data: the module that owns the table allocates and frees the entries.
#include <array>
#include <cstdint>

namespace kxmp::midi_2_0 {

struct NoteMapper {
    struct NoteInfo {
        int32_t noteId = 0;          // source channel x 128 + source note
        int16_t lastSourceNote = 0;
        uint8_t mappedNote = 0;
        uint8_t inUse = 0;
    };

    NoteMapper() noexcept
    {
        for (size_t k = 0; k < noteIds.size(); ++k)
            noteIds[k].mappedNote = static_cast<uint8_t>(k);
    }

    std::array<NoteInfo, 128> noteIds;
    uint8_t lastAllocated = 0;
};

} // namespace kxmp::midi_2_0

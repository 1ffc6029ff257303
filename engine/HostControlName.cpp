#include "engine/HostControlName.h"

// Stand-in until the foundation host-control table is in: names of the controls that
// pin listings bind by name. Replaced by StringToHostControl.
int hostControlFromName(const std::wstring& name)
{
    static const wchar_t* const kNames[] = {
        L"PatchCommands", L"MidiChannelIn", L"ProgramNamesList", L"Program", L"ProgramName",
        L"Voice/Trigger", L"Voice/Gate", L"Voice/Pitch", L"Voice/VelocityKeyOn", L"Voice/VelocityKeyOff",
        L"Voice/Aftertouch", L"Voice/VirtualVoiceId", L"Voice/Active",
    };
    if (name.empty())
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i)
        if (name == kNames[i])
            return i;
    return -1;
}

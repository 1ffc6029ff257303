#pragma once
// "Wave Recorder": writes its audio input to a WAVE file, 16-bit PCM or 32-bit float, mono (or
// stereo when "Right" is connected). The recording starts with the engine and stops at the time
// limit (Time Limit x rate - 1 frames) or when the engine closes.
//
// Recordings go to one folder under the user's home, recordingsFolder(), and never leave it:
// the name typed is reduced to its last path component. A recording never overwrites a file:
// when the name is taken (by an earlier take, another instance, or the same patch after an
// engine rebuild) the next free "name-2.wav", "name-3.wav", ... is used. The file is a valid
// WAVE file at every moment: its header is written when it is created and rewritten after each
// 2,048 bytes of samples, at the time limit and when the module closes or is destroyed.
//
// File work on the audio thread, where the patch format puts it: creating the file when its
// name arrives, then one write of 2,048 bytes and one of the 44-byte header every 1,024
// (16-bit mono) to 256 (float stereo) frames. A failed write stops the recording, keeps what
// was written with a header for it, and is reported once.
#include <cstdint>
#include <string>

#include "engine/ug_base.h"
#include "modules/WavFile.h"

namespace kx::modules {

// "$HOME/.local/share/kestrix/recordings" (HOME, else the password database's home folder);
// empty when there is no home folder.
std::string recordingsFolder();
// The file name a recording name gives inside the recordings folder: its last path component,
// with ".wav" added when it has no extension. Empty when nothing usable is left ("", ".", "..",
// control characters).
std::string recordingFileName(const std::wstring& name);

class ug_wave_recorder : public engine::ug_base {
public:
    ug_wave_recorder();
    ~ug_wave_recorder() override;
    static engine::ug_base* CreateObject() { return new ug_wave_recorder; }
    engine::ug_base* Create() override { return new ug_wave_recorder; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    int Close() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // The path of the file being written (or last written); empty before any.
    const std::string& recordingPath() const noexcept { return writer_.path(); }

private:
    static constexpr int kBufferBytes = 2048;

    // Audio thread. 0 on success, 1 on failure (with a message).
    int open_file() noexcept;
    // Writes what the buffer holds; false after a write error (the recording has then stopped).
    bool flush_buffer() noexcept;
    void CloseFile() noexcept;
    void TimeUp(engine::KestrixEvent* event) noexcept;
    void stopRecording() noexcept;

    template <bool IsFloat, int Channels>
    void writeFrames(int start, int count) noexcept;
    void sub_process_to_file_mono(int start, int count) noexcept;
    void sub_process_to_file_stereo(int start, int count) noexcept;
    void sub_process_to_file_float_mono(int start, int count) noexcept;
    void sub_process_to_file_float_stereo(int start, int count) noexcept;

    float* left_ = nullptr;
    float* right_ = nullptr;
    std::wstring fileName_;
    int16_t format_ = 0;
    double timeLimit_ = 4.0;
    bool playWavefile_ = false;
    bool reportStats_ = false;

    WavFileWriter writer_;
    alignas(4) uint8_t buffer_[kBufferBytes] = {};
    int bufferUsed_ = 0;
    int channels_ = 1;
    int bytesPerFrame_ = 2;
    int64_t frameCount_ = 0;    // frames flushed to the file
    int64_t timeUpAt_ = -1;     // when the current recording's limit falls; -1 for none
};

} // namespace kx::modules

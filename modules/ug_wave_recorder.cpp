/*
 * Collects input samples as WAVE data and writes them to disk 2048 bytes at a time. The File Name
 * event does the setup: open_file creates the file, picks one of four process functions by format
 * and channel count, and plans TimeUp, so Open must have set channels_ by then. writeFrames fills
 * buffer_ and calls flush_buffer when it is full. TimeUp, Close and the destructor each write the
 * remaining bytes and close writer_, and whichever comes first leaves nothing for the others. A
 * write error ends the recording through stopRecording.
 */
#include "modules/ug_wave_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/BundleInfo.h"
#include "foundation/FilePaths.h"
#include "foundation/UnicodeConversions.h"
#include "modules/ModuleRegistration.h"
#include "os/FileSystem.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

std::string recordingsFolder()
{
    const std::string home = PathToBytes(BundleInfo::getUserDocumentFolder());
    if (home.empty())
        return {};
    // A home of "/" is dropped here, so that the path starts with one slash and not two.
    return (home == "/" ? std::string() : home) + "/.local/share/kestrix/recordings";
}

std::string recordingFileName(const std::wstring& name)
{
    std::string file = PathToBytes(name);
    const size_t separator = file.find_last_of("/\\");
    if (separator != std::string::npos)
        file.erase(0, separator + 1);
    // Tested before the extension is added: "takes/" leaves an empty name, which has to be refused
    // and not turned into ".wav".
    if (!kx::os::isPlainFileName(file))
        return {};
    if (GetExtension(file).empty())
        file += ".wav";
    return file;
}

ug_wave_recorder::ug_wave_recorder()
{
    // A final destination of its signal, like an output: polyphony stops spreading here.
    setFlags(ugflag::kPolyphonicAggregator);
}

ug_wave_recorder::~ug_wave_recorder()
{
    // No messages here: the engine may already be gone.
    if (writer_.isOpen() && bufferUsed_ > 0)
        writer_.append(buffer_, static_cast<size_t>(bufferUsed_));
    writer_.close();
}

void ug_wave_recorder::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Left (Mono)", DR_IN, DT_FSAMPLE, L"", L"", 512, L"", &left_);
    ListPin(list, nullptr, L"Right", DR_IN, DT_FSAMPLE, L"", L"", 512, L"", &right_);
    ListPin(list, &fileName_, L"File Name", DR_IN, DT_TEXT, L"Wavefile", L"wav", 16,
            L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.", nullptr);
    ListPin(list, &format_, L"Format", DR_IN, DT_ENUM, L"0", L"16 bit, 32 bit float", 0x40000, L"Sets the file format",
            nullptr);
    ListPin(list, &timeLimit_, L"Time Limit", DR_IN, DT_DOUBLE, L"4", L"", 0x40000,
            L"Sets length of WAV file, in seconds", nullptr);
    ListPin(list, &playWavefile_, L"Play Wavefile", DR_IN, DT_BOOL, L"0", L"", 262400,
            L"Plays sound once it is written to file", nullptr);
    ListPin(list, &reportStats_, L"Report Stats", DR_IN, DT_BOOL, L"0", L"", 0x40000,
            L"After writing to File, shows efficiency statistics", nullptr);
}

int ug_wave_recorder::Open()
{
    ug_base::Open();
    channels_ = plugs[1]->HasNonDefaultConnection() ? 2 : 1;
    return 0;
}

int ug_wave_recorder::Close()
{
    CloseFile();
    return ug_base::Close();
}

void ug_wave_recorder::onSetPin(int64_t /*time*/, UPlug* plug, state_type /*state*/) noexcept
{
    if (plug->pinIndex != 2)
        return;
    if (sampleClock >= 6) {
        message(L"For change to take effect, Restart sound");
        return;
    }
    // A second name this early replaces the first file, which holds nothing yet.
    bufferUsed_ = 0;
    writer_.discard();
    // -1 matches no planned event, so a TimeUp still pending for the discarded file does nothing,
    // even when the new name gives no recording or no limit.
    timeUpAt_ = -1;
    if (fileName_.empty() || open_file() != 0)
        SetSubProcess(&ug_base::process_nothing);
}

int ug_wave_recorder::open_file() noexcept
{
    const std::string folder = recordingsFolder();
    const std::string name = recordingFileName(fileName_);
    if (folder.empty() || name.empty()) {
        message(L"File open error : " + fileName_);
        return 1;
    }
    CreateFolderRecursive(PathToWide(folder));
    const bool isFloat = format_ != 0;
    const uint16_t bits = isFloat ? 32 : 16;
    const uint32_t rate = static_cast<uint32_t>(getSampleRate());
    if (!writer_.create(folder, name, isFloat ? wave_format::kFormatFloat : wave_format::kFormatPcm,
                        static_cast<uint16_t>(channels_), rate, bits)) {
        message(L"File open error : " + Utf8ToWstring(folder + "/" + name));
        return 1;
    }
    // Gives 2, 4 or 8, and writeFrames depends on each of them dividing kBufferBytes. With 6, say,
    // the buffer would stop at 2046 bytes, never count as full, and the loop would go on with n at
    // 0.
    bytesPerFrame_ = channels_ * bits / 8;
    if (isFloat)
        SetSubProcess(channels_ == 2 ? &ug_wave_recorder::sub_process_to_file_float_stereo
                                     : &ug_wave_recorder::sub_process_to_file_float_mono);
    else
        SetSubProcess(channels_ == 2 ? &ug_wave_recorder::sub_process_to_file_stereo
                                     : &ug_wave_recorder::sub_process_to_file_mono);

    // The recording holds one frame less than Time Limit x rate; under one frame: no limit.
    const double frames = std::trunc(timeLimit_ * static_cast<double>(getSampleRate()));
    // 4 s at 44100 Hz gives 176400 frames, so a recording begun at clock 0 ends at 176399. The
    // upper bound keeps the cast to int64_t in range; NaN fails the first test and means no limit.
    if (frames >= 1.0 && frames < 1.0e15) {
        timeUpAt_ = sampleClock + static_cast<int64_t>(frames) - 1;
        RunDelayed<ug_wave_recorder, &ug_wave_recorder::TimeUp>(timeUpAt_);
    }
    frameCount_ = 0;
    return 0;
}

bool ug_wave_recorder::flush_buffer() noexcept
{
    if (bufferUsed_ == 0 || !writer_.isOpen()) {
        bufferUsed_ = 0;
        return writer_.isOpen();
    }
    const WavFileWriter::Append result = writer_.append(buffer_, static_cast<size_t>(bufferUsed_));
    // Comes before result is looked at, so that the header also covers what a failed append
    // managed to write.
    const bool headerWritten = writer_.writeHeader();
    frameCount_ = static_cast<int64_t>(writer_.dataBytes()) / bytesPerFrame_;
    bufferUsed_ = 0;
    if (result == WavFileWriter::Append::ok && headerWritten)
        return true;
    message(result == WavFileWriter::Append::full ? L"Recording stopped: a WAVE file holds at most 4 GiB of samples"
                                                  : L"Error writing file");
    stopRecording();
    return false;
}

void ug_wave_recorder::stopRecording() noexcept
{
    writer_.close();
    SetSubProcess(&ug_base::process_nothing);
}

void ug_wave_recorder::CloseFile() noexcept
{
    if (!writer_.isOpen())
        return;
    // When flush_buffer gives false, the error has been reported and the file closed already, so
    // neither is done again here.
    if (flush_buffer() && !writer_.close())
        message(L"Error writing file header");
}

void ug_wave_recorder::TimeUp(KestrixEvent* event) noexcept
{
    // A limit planned for a file that was replaced in the first samples is not this one's.
    if (event->timeStamp != timeUpAt_ || !writer_.isOpen())
        return;
    CloseFile();
    SetSubProcess(&ug_base::process_nothing);
}

template <bool IsFloat, int Channels>
void ug_wave_recorder::writeFrames(int start, int count) noexcept
{
    const float* inputs[2] = {left_, right_};
    const int end = start + count;
    int i = start;
    while (i < end) {
        // Takes as many whole frames as fit. In 16-bit stereo with 2000 bytes buffered, a block of
        // 32 frames is split into 12, which fill the buffer and flush it, and 20, which leave 80
        // bytes for the next call.
        const int n = std::min((kBufferBytes - bufferUsed_) / bytesPerFrame_, end - i);
        uint8_t* out = buffer_ + bufferUsed_;
        for (int k = 0; k < n; ++k) {
            for (int c = 0; c < Channels; ++c) {
                const float x = inputs[c][i + k];
                if constexpr (IsFloat) {
                    // Float samples are stored unclamped, so peaks beyond 1 survive; only NaN is
                    // replaced.
                    const float v = std::isnan(x) ? 0.0f : x;
                    std::memcpy(out, &v, 4);
                    out += 4;
                } else {
                    // Clamping keeps the product within int16_t, and NaN, which clamp would let
                    // through, becomes 0. The cast drops the fraction: 0.5 gives 16383, stored low
                    // byte first as FF 3F, and -1 gives -32767.
                    const auto v = static_cast<int16_t>(std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f) * 32767.0f);
                    out[0] = static_cast<uint8_t>(v);
                    out[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
                    out += 2;
                }
            }
        }
        bufferUsed_ += n * bytesPerFrame_;
        i += n;
        // A failed flush has already ended the recording, so the rest of the block is dropped.
        if (bufferUsed_ == kBufferBytes && !flush_buffer())
            return;
    }
}

// Format and channel count are fixed for a file, so open_file chooses one of these four once and
// the sample loop tests neither.
void ug_wave_recorder::sub_process_to_file_mono(int start, int count) noexcept { writeFrames<false, 1>(start, count); }
void ug_wave_recorder::sub_process_to_file_stereo(int start, int count) noexcept { writeFrames<false, 2>(start, count); }
void ug_wave_recorder::sub_process_to_file_float_mono(int start, int count) noexcept { writeFrames<true, 1>(start, count); }
void ug_wave_recorder::sub_process_to_file_float_stereo(int start, int count) noexcept
{
    writeFrames<true, 2>(start, count);
}

namespace {
const bool registered =
    registerNumbered(L"Wave Recorder", 523, 323, &ug_wave_recorder::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_wave_recorder)

} // namespace kx::modules

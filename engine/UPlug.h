#pragma once
// One pin of one module instance: its value or audio buffer and its connections. A
// connection is listed in both plugs. Plugs are made from pin descriptions
// (InterfaceObject), added by the patch, or added by the engine (setters, adders).
//
// Build thread for construction, connection and defaults; audio thread for transmission
// (Transmit*, getValue) which allocates nothing beyond pool events.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/InterfaceObject.h"

namespace kx::engine {

class FeedbackTrace;
class ug_base;

// A plug's signal state: static, one change (a value or a single step), streaming.
enum state_type : uint8_t { STATE_STATIC = 0, STATE_ONE_CHANGE = 1, STATE_STREAMING = 2 };

namespace plugflag {
inline constexpr uint16_t kPPActive = 0x2;         // a per-voice signal here makes the module polyphonic
inline constexpr uint16_t kPPDownstream = 0x4;     // a per-voice signal reaches this input
inline constexpr uint16_t kAdder = 0x10;           // takes any number of cables
inline constexpr uint16_t kPendingOutput = 0x20;   // value still to be sent to the connections
inline constexpr uint16_t kOwnsStorage = 0x40;
inline constexpr uint16_t kParameter = 0x80;
inline constexpr uint16_t kHostControlled = 0x100; // defaults are ignored
inline constexpr uint16_t kWatchedPolyphonic = 0x400;
inline constexpr uint16_t kSetter = 0x800;
inline constexpr uint16_t kPerVoice = 0x1000;
inline constexpr uint16_t kControlVoltage = 0x2000;
} // namespace plugflag

class UPlug {
public:
    UPlug(ug_base* owner, const InterfaceObject& description);
    UPlug(ug_base* owner, EDirection direction, kx::foundation::EPlugDataType datatype);
    // A voice clone's plug: same pin id, direction, datatype and flags.
    UPlug(ug_base* owner, const UPlug* copyOf);
    // Unlinks the plug from every partner (and its tied plug) before freeing its storage.
    ~UPlug();
    UPlug(const UPlug&) = delete;
    UPlug& operator=(const UPlug&) = delete;

    // Storage.
    void CreateBuffer();
    void DestroyBuffer();
    // The buffer of this plug and of every connected plug becomes `buffer`.
    void AssignBuffer(float* buffer) noexcept;
    // Sets this plug's buffer and the module's buffer pointer, if it has one.
    void setBuffer(float* buffer) noexcept;
    float* GetSamplePtr() const noexcept { return storage_.buffer; }
    void CloneBufferValue(const UPlug& other);
    // Audio plugs: the sample at the owner's block position.
    float getValue() const noexcept;

    // Defaults (UTF-8 text, parsed by datatype; audio in volts, stored / 10).
    void SetBufferValue(const char* text);
    void SetDefault(const char* text);

    // Connections. Removals take the first occurrence only.
    void DisConnect(UPlug* other);
    void DeleteConnection(UPlug* other);
    void DeleteConnectors();
    bool HasNonDefaultConnection() const;
    bool IsAdder() const noexcept { return (flags & plugflag::kAdder) != 0; }
    UPlug* GetTiedTo() const noexcept { return tiedTo; }
    // Removes a tied pair (a container boundary) from the graph; returns the tied plug.
    UPlug* ReRoute();

    // Polyphony: a per-voice signal arrives here; spreads downstream from the owner.
    std::unique_ptr<FeedbackTrace> PPSetDownstream();

    // Transmission. Audio thread.
    void Transmit(int64_t time, int size, const void* data) noexcept;
    // To the connected inputs of polyphonic modules of one voice.
    void TransmitPolyphonic(int64_t time, int voice, int size, const void* data) noexcept;
    // Build thread, once the connections and the voice numbers are final: an index by voice,
    // so TransmitPolyphonic reaches a voice's inputs without looking at every voice's. An
    // index that no longer matches the connections is not used.
    void indexConnectionsByVoice();
    void TransmitState(int64_t time, state_type newState) noexcept;

    bool isIn() const noexcept { return direction == DR_IN; }
    bool isOut() const noexcept { return direction == DR_OUT; }

    ug_base* const owner;
    void* ioVariable = nullptr;           // what the module reads or writes
    float** audioBufferAddress = nullptr; // the module's buffer pointer, kept current
    std::vector<UPlug*> connections;
    UPlug* tiedTo = nullptr;
    UPlug* reroutedTo = nullptr;
    int64_t lastTransmitTime = INT64_MAX;
    int32_t pinId = -1;
    int16_t pinIndex = -1;
    state_type state = STATE_STATIC;
    EDirection direction = DR_IN;
    kx::foundation::EPlugDataType datatype = kx::foundation::DT_FLOAT;
    uint16_t flags = 0;

private:
    friend class ug_base;
    // Gives a new owned audio buffer to this plug and its partners (text defaults).
    bool ensureOwnAudioBuffer();
    // Bytes of the current value, for the initial copy over a new connection.
    void copyValueTo(UPlug& to) const;

    struct VoiceInput {
        int32_t voice;
        UPlug* input;
        bool operator<(const VoiceInput& other) const noexcept { return voice < other.voice; }
    };
    std::vector<VoiceInput> byVoice_;  // polyphonic inputs by voice; built with the connections
    size_t indexedConnections_ = 0;    // how many connections there were when it was built
    std::vector<uint32_t> voiceStart_; // voice v's inputs: byVoice_[voiceStart_[v], voiceStart_[v + 1])
    static constexpr int32_t kMaxIndexedVoice = 4096;

    union Storage {
        float* buffer;
        void* object;
        alignas(8) unsigned char inlineBytes[8];
    } storage_{};
};

} // namespace kx::engine

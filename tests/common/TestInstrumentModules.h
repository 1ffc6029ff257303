#pragma once
// Test modules that stand in for the instrument's modules, for patches built by the tests
// and for the fixture bundles:
//   "KX Test Sine"        a sine on "Voice/Pitch" (1 V per octave, 5 V = 440 Hz), amplitude
//                         0.5 while "Voice/Gate" is open, then a 10 ms linear release
//   "KX Test Note Router" hands the MIDI on its input to its patch manager for the voices of
//                         its container, as a MIDI-to-CV module's redirect does
//   "KX Test Level"       outputs its parameter 0 ("Level", float) as a constant signal from
//                         the sample at which it arrives
//   "KX Test MIDI Tap"    reports every MIDI message on its input to the controller as a
//                         frame "mtap": int64 sample clock, then the message's bytes; the
//                         SysEx 7D n k makes it send n frames "brst" of k KiB (int32
//                         sequence number, then bytes (sequence + j) & 0xFF)
//   "KX Test MIDI 1 Out"  passes the MIDI 2.0 on its input on as MIDI 1.0 messages
//   "KX Test MIDI Thru"   passes the MIDI on its input on unchanged
//   "KX Test Voice Probe" watches one voice: at every change of its key
//                         ("Voice/VirtualVoiceId"), its "Voice/Active" value, its gate (open
//                         while the "Gate" input is above 0) or its envelope (up while the
//                         "Envelope" input is above 0) it reports a frame "vprb" to the
//                         controller: int64 sample clock, int64 probe id (one per clone),
//                         int32 key, float active, int32 bits (1 gate open, 2 envelope up, 4
//                         an earlier report found no room and is missing)
#include <cstdint>

// Registers them once per process (or per loaded bundle); also makes the engine's own
// modules available.
void registerTestInstrumentModules();

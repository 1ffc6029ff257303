#pragma once
// kestrix-host soak: a host's whole session in one process, at random but repeatable (the seed
// is printed and taken back with --seed). Instances are created, initialised and terminated,
// several alive at once; each processes on an audio thread of its own (block sizes 1 to the
// set-up's maximum, sample rates 22.05-192 kHz, notes, every parameter at random values,
// 0, 1 and out of range included) while the UI thread opens, reopens and closes editors
// (headless, or X11 windows in host windows of our own), edits through them, automates the
// controller, gets and sets state and changes programs.
//
// Checked: every sample that leaves the plug-in is finite; the picture an editor draws after
// a reopen equals the one it drew before; when no instance is alive, threads, descriptors and
// resident memory are back at their level after the warm-up (memory within an allowance for
// the allocator's caches). Ends with one summary line; exit status 0 when clean, 1 when a
// check failed (the first failure is printed), 2 for bad arguments.
#include <string>
#include <vector>

namespace kx::host {

// The words after "soak": BUNDLE [--seconds S] [--instances N] [--seed K] [--x11].
int soakCommand(const std::vector<std::string>& args);

} // namespace kx::host

/*
 * Runs the set-up calls of the engine's modules, factories and adapters one after another, once
 * per process, even when several threads ask at the same time.
 */
#include "parameters/KxEngineModules.h"

#include <mutex>

#include "engine/ug_plugin3.h"
#include "parameters/DspPatchManager.h"
#include "parameters/HostIoModules.h"
#include "parameters/StructuralModules.h"
#include "parameters/ug_feedback_delays.h"
#include "parameters/ug_oversampler.h"
#include "parameters/ug_patch_automator.h"

namespace kx::parameters {
using namespace engine;

void initialiseEngineModules()
{
    static std::once_flag once;
    // If one of these calls throws, call_once passes the exception on and leaves the flag unset,
    // so the next caller runs the list again from the top.
    std::call_once(once, [] {
        installEngineSdkModuleAdapters();
        registerDspPatchManagerFactory();
        linkStructuralModules();
        linkHostIoModules();
        linkPatchAutomationModules();
        linkOversampler();
        // Registered at load too; the result only says whether every id is present.
        (void)RegisterFeedbackDelayModules();
    });
}

} // namespace kx::parameters

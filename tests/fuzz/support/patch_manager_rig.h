#pragma once
// A patch manager of the engine (DspPatchManager) over the parameters tests' recording
// stand-in for its container, with parameters declared as a patch file declares them: a
// fast way to drive the manager's readers (MIDI, preset documents, controller messages)
// without building an engine.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "parameters/VoiceControlState.h"
#include "support/patchmgr_fixture.h"

using namespace kx::parameters;

namespace kxfuzz {

struct PatchManagerRig {
    // `parameters`: the "Parameter" elements of a "Parameters" element.
    explicit PatchManagerRig(const char* parameters, bool polyphonic = true)
        : container{7, polyphonic}
    {
        auto fake = std::make_unique<patchmgr::FakeEngine>();
        engine = fake.get();
        manager = std::make_unique<patchmgr::RecordingManager>(container.id(), std::move(fake));
        TiXmlDocument document;
        document.Parse((std::string("<Parameters>") + parameters + "</Parameters>").c_str());
        if (document.Error())
            std::abort();
        for (TiXmlElement* e = document.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
            int datatype = -1;
            e->QueryIntAttribute("DataType", &datatype);
            if (!manager->addParameterFromXml(datatype, e))
                std::abort();
        }
        manager->setupContainerHandles(container.id());
        manager->InitializeAllParameters();
        state = std::make_unique<VoiceControlState>(container.id(), manager.get());
    }

    // The stand-in records every call; a rig that serves many inputs forgets them between.
    void clearRecords()
    {
        engine->voiceCalls.clear();
        engine->holdPedal.clear();
        engine->voiceControls.clear();
        engine->transmissions.clear();
        engine->automatorChannels.clear();
        engine->midiOut.clear();
        engine->mpeModes.clear();
        engine->queueTurns.clear();
        manager->delivered.clear();
    }

    patchmgr::ContainerToken container;
    patchmgr::FakeEngine* engine = nullptr;
    std::unique_ptr<patchmgr::RecordingManager> manager;
    std::unique_ptr<VoiceControlState> state;
};

} // namespace kxfuzz

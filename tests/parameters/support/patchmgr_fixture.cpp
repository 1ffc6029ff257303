/*
 * Builds a patch manager from XML text and reads its parameters back for comparison. The Rig
 * constructor fixes the order: parameters are created, plugs are connected to them by handle,
 * container handles are set up, and only then are the parameters initialised. The readers copy raw
 * values out, so results don't depend on the parameter's storage afterwards.
 */
#include "support/patchmgr_fixture.h"

#include <cstring>

#include <gtest/gtest.h>
#include <tinyxml.h>

using namespace kx::foundation;
using namespace kx::parameters;

namespace patchmgr {

int addParameters(DspPatchManager& manager, const std::string& parametersXml)
{
    TiXmlDocument document;
    // The wrapper gives the parser a single root, so the text may hold several sibling elements or
    // none.
    const std::string text = "<Parameters>" + parametersXml + "</Parameters>";
    document.Parse(text.c_str());
    EXPECT_FALSE(document.Error()) << document.ErrorDesc();
    int created = 0;
    for (TiXmlElement* e = document.RootElement() ? document.RootElement()->FirstChildElement() : nullptr; e != nullptr;
         e = e->NextSiblingElement()) {
        // Stays -1 when the attribute is missing or isn't an integer, and is passed on as such.
        int datatype = -1;
        e->QueryIntAttribute("DataType", &datatype);
        if (manager.addParameterFromXml(datatype, e)) ++created;
    }
    return created;
}

Rig::Rig(const std::string& parametersXml, const Connections& connections, int32_t containerHandle, bool polyphonic)
    : container{containerHandle, polyphonic}
{
    // The plain pointer is taken before ownership moves into the manager; afterwards the
    // unique_ptr is empty.
    auto fake = std::make_unique<FakeEngine>();
    engine = fake.get();
    manager = std::make_unique<RecordingManager>(container.id(), std::move(fake));
    addParameters(*manager, parametersXml);
    // ConnectParameter looks handles up, so the parameters must already exist. A miss is reported
    // and the loop goes on.
    for (const auto& [handle, plug] : connections) EXPECT_NE(manager->ConnectParameter(handle, plug), nullptr) << handle;
    manager->setupContainerHandles(container.id());
    manager->InitializeAllParameters();
}

dsp_patch_parameter_base& Rig::param(int32_t handle)
{
    dsp_patch_parameter_base* p = manager->GetParameter(handle);
    if (p == nullptr) ADD_FAILURE() << "no parameter " << handle;
    return *p;
}

std::string bytesOf(RawView raw)
{
    return raw.data ? std::string(static_cast<const char*>(raw.data), static_cast<size_t>(raw.size)) : std::string();
}

float floatOf(const dsp_patch_parameter_base& p, int32_t voice)
{
    // Returned unchanged when the raw value isn't exactly four bytes, so a wrong size shows up as
    // -999.
    float value = -999.0f;
    const RawView raw = p.GetValueRaw2(0, voice);
    if (raw.size == 4) std::memcpy(&value, raw.data, 4);
    return value;
}

int32_t intOf(const dsp_patch_parameter_base& p, int32_t voice)
{
    int32_t value = -999;
    const RawView raw = p.GetValueRaw2(0, voice);
    if (raw.size == 4) std::memcpy(&value, raw.data, 4);
    return value;
}

} // namespace patchmgr

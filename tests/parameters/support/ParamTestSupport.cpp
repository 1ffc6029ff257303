/*
 * Turns the text of one element into an initialized parameter, and collects the message a
 * parameter writes at its queue turn.
 */
#include "support/ParamTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "parameters/PersistanceFactory.h"
#include "parameters/PatchValueText.h"

using namespace kx::parameters;

namespace paramtest {

std::unique_ptr<dsp_patch_parameter_base> makeParameter(const std::string& elementXml, IPatchParameterHost* host)
{
    TiXmlDocument document;
    document.Parse(elementXml.c_str());
    const TiXmlElement* element = document.RootElement();
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; the null
    // returns end the work instead.
    EXPECT_FALSE(document.Error()) << document.ErrorDesc();
    if (element == nullptr) return nullptr;
    int32_t id = -1;
    readIntText(element->Attribute("DataType"), id);
    auto parameter = PersistanceFactory::Instance().CreateObject(id);
    EXPECT_NE(parameter, nullptr) << "DataType " << id;
    if (!parameter) return nullptr;
    // Set first, so that the host is in place while Initialize runs.
    parameter->setHost(host);
    parameter->Initialize(element);
    return parameter;
}

std::string ppcFromTurn(dsp_patch_parameter_base& parameter, int32_t freeSpace)
{
    BytesOutput out;
    parameter.getQueMessage(out, parameter.queryQueMessageLength(freeSpace));
    return out.bytes;
}

} // namespace paramtest

#pragma once
// Reads "parameters.kx.xml", the controller's parameters and child controllers:
//
//   <Controller>
//     <Patch>                              (any name)
//       <Parameters>
//         <Parameter Name="Cutoff" ValueType="6" Index="3" Handle="12" Module="7" val="0.5"/>
//         <Parameter Name="Voices" ValueType="6" Handle="13" Private="1" isPolyphonic="true">
//           <patch-list><s repeat="4">0.25</s></patch-list>
//         </Parameter>
//       </Parameters>
//     </Patch>
//     <ChildControllers>
//       <ChildController Type="My Module" Handle="7"><Pins><Pin idx="0" type="6" default="1"/></Pins></ChildController>
//     </ChildControllers>
//   </Controller>
//
// The file is outside input: every attribute has a default, a document that does not parse
// or nests too deeply yields nothing, and a parameter never gets more than
// kMaxValuesPerParameter values. What was refused is named in `messages`.
//
// Any thread; allocates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::plugin {

struct ControllerParameterFile {
    static constexpr int32_t kMaxValuesPerParameter = 4096;

    struct Parameter {
        std::string name;
        int32_t valueType = 6;
        int32_t index = -1;
        int32_t handle = -1;
        bool isPrivate = false;  // also for text and blob parameters, whatever "Private" says
        int32_t persistent = 1;
        int32_t hostControl = -1;
        bool ignoreProgramChange = false;
        double rangeMinimum = 0.0;
        double rangeMaximum = 10.0;
        int32_t moduleHandle = -1;
        int32_t moduleParameterId = 0;
        bool polyphonic = false;
        std::string metadata;      // int and text parameters only
        int32_t midiLearnId = -1;
        std::string sysexTemplate; // only with a learn id
        std::vector<std::string> values; // raw bytes, index = voice
    };

    struct ChildControllerPin {
        int32_t index = 0;
        int32_t type = 0;
        std::string defaultValue;
    };

    struct ChildController {
        bool hasType = false;
        std::string type; // UTF-8 module id
        int32_t moduleHandle = 0;
        std::vector<ChildControllerPin> pins;
    };

    std::vector<Parameter> parameters;
    std::vector<ChildController> childControllers;
    std::vector<std::string> messages;
};

ControllerParameterFile readControllerParameterFile(std::string_view xml);

} // namespace kx::plugin

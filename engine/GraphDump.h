#pragma once
// A readable listing of modules, their plugs, cables and sort numbers, for tests and
// debugging. Build thread (it allocates).
//
//   Name[handle] sort=N
//     index in|out datatype -> Name[handle]:index, ...   (outputs)
//     index in|out datatype <- Name[handle]:index, ...   (inputs)
//   A plug that is rerouted or tied says so: "=> Name[handle]:index", "~ Name[handle]:index".
#include <string>
#include <vector>

namespace kx::engine {

class ug_base;

std::string DumpGraph(const std::vector<ug_base*>& modules);

} // namespace kx::engine

#pragma once
// Host-control id from its name (-1 for none or an empty name).
#include <string>

int hostControlFromName(const std::wstring& name);

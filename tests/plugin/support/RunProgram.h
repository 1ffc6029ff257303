#pragma once
// Runs a shell command (a program of this build, as a user runs it) and keeps its exit
// status and its output, standard error included.
#include <cstdio>
#include <string>

namespace fixture {

struct Outcome {
    int status;
    std::string out;
};

inline Outcome run(const std::string& command)
{
    Outcome r{-1, {}};
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        r.out.append(buffer, n);
    r.status = ::pclose(pipe);
    return r;
}

} // namespace fixture

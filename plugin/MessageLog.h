#pragma once
// What went wrong, kept for the caller to read and printed on standard error after a
// prefix (unless switched off): the controller's problems with "parameters.kx.xml" and
// with preset files.
//
// UI thread, like the controller.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kx::plugin {

class MessageLog {
public:
    explicit MessageLog(std::string prefix) : prefix_(std::move(prefix)) {}

    void report(std::string text)
    {
        if (print_)
            std::fprintf(stderr, "%s: %s\n", prefix_.c_str(), text.c_str());
        messages_.push_back(std::move(text));
    }
    const std::vector<std::string>& messages() const { return messages_; }
    void setPrint(bool print) { print_ = print; }

private:
    std::string prefix_;
    std::vector<std::string> messages_;
    bool print_ = true;
};

} // namespace kx::plugin

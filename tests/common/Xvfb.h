#pragma once
// A private X server for the window tests: Xvfb on a display number it picks itself
// (-displayfd), with DISPLAY pointing at it for the test's process. Started once per test
// binary on first use, stopped at exit; it also ends by itself when its last client goes
// (-terminate), so a test binary that dies leaves no server behind: the object keeps one
// connection open meanwhile. Tests skip with a message when Xvfb is not installed.
//
//   if (!kxtest::Xvfb::start()) GTEST_SKIP() << kxtest::Xvfb::why();
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace kxtest {

class Xvfb {
public:
    static bool start() { return instance().running_; }
    static const std::string& why() { return instance().why_; }
    static const std::string& display() { return instance().display_; }

private:
    static Xvfb& instance()
    {
        static Xvfb server;
        return server;
    }

    Xvfb()
    {
        const char* program = "/usr/bin/Xvfb";
        if (::access(program, X_OK) != 0) {
            why_ = "Xvfb is not installed (scripts/setup.sh installs it)";
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why_ = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {program, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                              "-terminate", nullptr};
        const int spawned = ::posix_spawn(&pid_, program, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            why_ = "Xvfb did not start";
            return;
        }
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            why_ = "Xvfb named no display";
            stop();
            return;
        }
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        keepAlive_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(keepAlive_) != 0) {
            why_ = "Xvfb cannot be reached";
            stop();
            return;
        }
        running_ = true;
    }
    ~Xvfb() { stop(); }
    void stop()
    {
        if (keepAlive_ != nullptr) {
            xcb_disconnect(keepAlive_);
            keepAlive_ = nullptr;
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    xcb_connection_t* keepAlive_ = nullptr;
    bool running_ = false;
    std::string why_;
    std::string display_;
};

} // namespace kxtest

/*
 * Polls one descriptor on its own thread and runs the callback under the owner's lock. watch
 * starts the thread; unwatch ends it by setting stop_ and writing to a pipe that run polls beside
 * the descriptor. When run ends by itself, after an error or a hang-up, fd_ stays set, so watch
 * refuses until unwatch is called.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "os/FdWatcher.h"

namespace kx::os {

FdWatchThread::FdWatchThread(std::recursive_mutex& ownerLock) : ownerLock_(ownerLock) {}

FdWatchThread::~FdWatchThread()
{
    if (fd_ >= 0)
        unwatch(fd_);
}

bool FdWatchThread::watch(int fd, std::function<void()> onReadable)
{
    if (fd < 0 || fd_ >= 0 || !onReadable)
        return false;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    fd_ = fd;
    callback_ = std::move(onReadable);
    stop_ = false;
    // Started last, because run uses the members set above.
    thread_ = std::thread([this, fd] { run(fd); });
    return true;
}

void FdWatchThread::unwatch(int fd)
{
    if (fd != fd_ || fd_ < 0)
        return;
    stop_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &byte, 1);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach(); // from its own callback: it sees stop_ as it returns
        else
            thread_.join();
    }
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = fd_ = -1;
    callback_ = nullptr;
}

void FdWatchThread::run(int fd)
{
    const int wake = wakeRead_;
    while (!stop_) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || stop_ || (fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0)
            return;
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0)
            continue;
        // Never block on the lock: unwatch may hold it while it waits for this thread.
        std::unique_lock<std::recursive_mutex> guard(ownerLock_, std::defer_lock);
        while (!guard.try_lock()) {
            if (stop_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // unwatch may have been called between the last test and getting the lock, and the
        // callback must not run after that.
        if (stop_)
            return;
        callback_();
        // A hang-up stays set, so the next poll would return at once and the loop would spin. The
        // callback has had its chance to read what was left.
        if ((fds[0].revents & POLLHUP) != 0)
            return;
    }
}

} // namespace kx::os

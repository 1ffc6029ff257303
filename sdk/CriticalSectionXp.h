#pragma once
// kxmp_sdk::CriticalSectionXp: a mutex for module code (never on the audio thread).

#include <pthread.h>

namespace kxmp_sdk {

class CriticalSectionXp {
public:
    CriticalSectionXp() noexcept { pthread_mutex_init(&mutex_, nullptr); }
    ~CriticalSectionXp() { pthread_mutex_destroy(&mutex_); }
    CriticalSectionXp(const CriticalSectionXp&) = delete;
    CriticalSectionXp& operator=(const CriticalSectionXp&) = delete;

    void Enter() noexcept { pthread_mutex_lock(&mutex_); }
    void Leave() noexcept { pthread_mutex_unlock(&mutex_); }
    // Names for std::lock_guard.
    void lock() noexcept { Enter(); }
    void unlock() noexcept { Leave(); }

private:
    pthread_mutex_t mutex_;
};

} // namespace kxmp_sdk

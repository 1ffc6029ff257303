// Registrations from several threads (module bundles loaded off the main thread) while the
// registry attaches: each arrives exactly once, in each thread's own order.

#include "sdk/mp_registration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

kxmp::IMpUnknown* nothing() { return nullptr; }

std::vector<std::wstring>& received() {
    static std::vector<std::wstring> v;
    return v;
}

// Runs under the registration lock: no further locking needed.
int32_t collect(const kxmp::MpRegistration& r) {
    received().push_back(r.id);
    return kxmp::MP_OK;
}

TEST(RegistrationThreads, NothingIsLostOrDuplicatedWhileTheSinkAttaches) {
    kxmp::attachRegistrationSink(nullptr);
    (void)kxmp::takeRegistrations();
    received().clear();

    constexpr int kThreads = 4, kEach = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &go] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kEach; ++i)
                RegisterPlugin(0, (std::to_wstring(t) + L":" + std::to_wstring(i)).c_str(), &nothing);
        });
    }
    go = true;
    std::this_thread::yield();
    kxmp::attachRegistrationSink(&collect);
    for (std::thread& th : threads)
        th.join();
    kxmp::attachRegistrationSink(nullptr);

    ASSERT_EQ(received().size(), static_cast<std::size_t>(kThreads * kEach));
    std::map<int, int> next;  // per thread: the next index expected
    for (const std::wstring& id : received()) {
        const int t = std::stoi(id.substr(0, id.find(L':')));
        const int i = std::stoi(id.substr(id.find(L':') + 1));
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
}

} // namespace

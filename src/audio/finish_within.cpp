/*
 * Runs the work on a thread of its own and waits on a condition variable for the flag that thread
 * sets when it finishes. The flag, mutex and condition variable sit in a shared_ptr, so a detached
 * thread still finds them after this returns.
 */
#include "audio/finish_within.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ks {

bool finish_within(std::chrono::milliseconds limit, std::function<void()> work) {
    // Shared with the thread, which may outlive this call.
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread t([done, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> g(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(done->m);
    // The predicate covers spurious wakeups and work that finished before the wait began.
    if (done->cv.wait_for(lk, limit, [&] { return done->done; })) {
        lk.unlock();
        t.join();
        return true;
    }
    t.detach();
    return false;
}

}  // namespace ks

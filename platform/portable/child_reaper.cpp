/*
 * Lets a caller hand over a child that may still be running and has it released once it has ended.
 * A child that has already ended is released at once; any other joins a list guarded by one mutex.
 * A single detached thread, started for the first such child, polls that list about every 100 ms
 * and sleeps untimed while it is empty.
 */
#include "tarvik/platform/child_reaper.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvikapp::platform {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(100);

struct Reaper {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::unique_ptr<Child>> children;
    bool running = false;

    void run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            arrived.wait(guard, [&] { return !children.empty(); });
            for (std::size_t i = 0; i < children.size();) {
                if (children[i]->wait(0)) {
                    children[i]->release();
                    // Erasing moves the next child into slot i, so i advances only when nothing
                    // was removed.
                    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
            // Both waits give up the mutex, which is when callers can add or count children.
            if (!children.empty()) arrived.wait_for(guard, kLookEvery);
        }
    }
};

// Never destroyed: destroying a held child would end it, and a thread
// still looking at children must not outlive the objects it uses.
Reaper& reaper() {
    static Reaper* const instance = new Reaper;
    return *instance;
}

}  // namespace

void reap_when_ended(std::unique_ptr<Child> child) {
    if (!child) return;
    if (child->wait(0)) {
        child->release();
        return;
    }
    Reaper& r = reaper();
    std::lock_guard<std::mutex> guard(r.lock);
    r.children.push_back(std::move(child));
    if (!r.running) {
        std::thread([&r] { r.run(); }).detach();
        // Set after the thread exists, so if starting it throws, the next call tries again.
        r.running = true;
    }
    r.arrived.notify_one();
}

std::size_t children_awaiting_reaping() {
    Reaper& r = reaper();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.children.size();
}

}  // namespace tarvikapp::platform

#include "Event/bounded_call.h"

#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace fmzt {

struct BoundedCaller::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> call;  // the next call, while it waits
    bool running = false;
    unsigned long long started = 0;
    unsigned long long ended = 0;
    std::thread thread;

    // Runs the calls as they come, for the life of the process.
    [[noreturn]] void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return static_cast<bool>(call); });
            std::function<void()> next = std::move(call);
            call = nullptr;
            running = true;
            lock.unlock();
            next();
            // What the call owns (a connection given up on) is released
            // here too, never on the caller's thread.
            next = nullptr;
            lock.lock();
            running = false;
            ++ended;
            changed.notify_all();
        }
    }
};

namespace {

// The worker waits in the module's code for the next call, or runs a call
// given up on: the module must never be unmapped under it, so once a
// worker started it stays loaded for the rest of the process.
void keepModuleLoaded() {
    static bool kept = false;
    Dl_info info{};
    if (kept || dladdr(reinterpret_cast<void*>(&keepModuleLoaded), &info) == 0 || info.dli_fname == nullptr) {
        return;
    }
    // The reference taken here is never given back, on purpose.
    kept = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace

BoundedCaller::~BoundedCaller() {
    // The module stays loaded once a worker started, so this runs at the
    // process's exit: the thread ends with the process. Ended here, after
    // the libraries it used ran their own exit handlers (libpq's OpenSSL),
    // it could no longer hand back what they keep per thread.
    if (worker_ && owner_ == getpid()) {
        worker_->thread.detach();
    }
}

void BoundedCaller::startWorker() {
    if (worker_ && owner_ != getpid()) {
        // The parent's worker has no thread in this process, and its lock
        // may have been held when the process forked: it is forgotten,
        // never destroyed (its thread object still counts as running).
        static auto* forgotten = new std::vector<std::shared_ptr<Worker>>;
        forgotten->push_back(std::move(worker_));
    }
    if (!worker_) {
        keepModuleLoaded();
        worker_ = std::make_shared<Worker>();
        owner_ = getpid();
        worker_->thread = std::thread([worker = worker_] { worker->loop(); });
    }
}

BoundedCaller::Outcome BoundedCaller::run(std::function<void()> call, Clock::time_point deadline) {
    startWorker();
    Worker& w = *worker_;
    std::unique_lock<std::mutex> lock(w.mutex);
    if (w.running || w.call) {
        return Outcome::kBusy;
    }
    w.call = std::move(call);
    const unsigned long long mine = ++w.started;
    w.changed.notify_all();
    if (w.changed.wait_until(lock, deadline, [&] { return w.ended >= mine; })) {
        return Outcome::kDone;
    }
    return Outcome::kTimedOut;
}

}  // namespace fmzt

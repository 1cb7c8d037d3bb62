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
    bool stop = false;
    unsigned long long started = 0;
    unsigned long long ended = 0;
    std::thread thread;

    // Runs the calls as they come, until told to stop while idle.
    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || call; });
            if (!call) {
                return;
            }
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

// A call given up on may still run the module's code when the host unloads
// the module: from then on the module stays loaded for the rest of the
// process.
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
    if (!worker_ || owner_ != getpid()) {
        return;
    }
    std::unique_lock<std::mutex> lock(worker_->mutex);
    if (worker_->running || worker_->call) {
        // Held by a sick server: it ends with the process.
        lock.unlock();
        worker_->thread.detach();
        return;
    }
    worker_->stop = true;
    worker_->changed.notify_all();
    lock.unlock();
    worker_->thread.join();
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
    lock.unlock();
    keepModuleLoaded();
    return Outcome::kTimedOut;
}

}  // namespace fmzt

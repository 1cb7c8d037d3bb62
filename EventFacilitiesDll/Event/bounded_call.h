// A thread of the store's own that runs one call at a time, so that the
// host's thread waits for a call at most until a deadline.
//
// A server that accepts a connection and never answers holds a driver's
// call for as long as the driver's own timeout, which some drivers count
// in whole seconds, some never apply to a silent server, and some ignore.
// Only the caller can give up on such a call: the call then runs on to its
// end on the worker, and the next call is refused (kBusy) until it ended,
// so that at most one thread is ever held by a sick server.
//
// A call that may be given up on must own everything it touches. Not
// thread-safe: one caller at a time (the store's callers hold the pipeline
// lock). After a fork, the child makes a worker of its own. Once a call
// was given up on, the module that holds the worker stays loaded for the
// life of the process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

namespace fmzt {

class BoundedCaller {
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome {
        kDone,      // the call ended before the deadline
        kTimedOut,  // the call goes on without the caller
        kBusy,      // a call given up on earlier still runs; this one did not start
    };

    BoundedCaller() = default;
    // Ends an idle worker; one still held by a call is left to end with
    // the process.
    ~BoundedCaller();
    BoundedCaller(const BoundedCaller&) = delete;
    BoundedCaller& operator=(const BoundedCaller&) = delete;

    // Runs call on the worker and waits until it ended or deadline passed.
    // call must not throw.
    Outcome run(std::function<void()> call, Clock::time_point deadline);

private:
    struct Worker;
    void startWorker();

    std::shared_ptr<Worker> worker_;
    pid_t owner_ = 0;
};

}  // namespace fmzt

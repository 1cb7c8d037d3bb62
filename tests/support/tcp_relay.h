// A loopback TCP relay in front of a server, whose behaviour a test
// switches to make the server look sick to its clients:
// - kForward: passes bytes both ways, after the delay when one is set;
// - kSilent: accepts connections and never reads or answers, on new
//   connections and on those already made (a hung server, or a network
//   that stopped passing packets after the connect);
// - kClosing: accepts and closes at once, and closes those already made;
// - kNothing: nobody listens on the port; connections made are closed.
// The port stays the same through every switch, so a data source naming
// it comes back when the relay forwards again.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fmzt::test {

class TcpRelay {
public:
    enum class Mode { kForward, kSilent, kClosing, kNothing };

    // Listens on a free port of 127.0.0.1 and forwards to targetPort there.
    explicit TcpRelay(int targetPort);
    // Closes every connection and stops.
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return port_; }
    void setMode(Mode mode);
    // Each chunk forwarded waits this long first (kForward only).
    void setDelay(std::chrono::milliseconds delay) { delayMs_ = static_cast<int>(delay.count()); }

private:
    struct Link;
    void listen();
    void acceptLoop();
    void serve(const std::shared_ptr<Link>& link);

    int targetPort_;
    int port_ = 0;
    std::atomic<int> listener_{-1};
    std::atomic<Mode> mode_{Mode::kForward};
    std::atomic<int> delayMs_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::shared_ptr<Link>> links_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace fmzt::test

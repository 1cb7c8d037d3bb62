/*
 * Relays loopback TCP. One acceptor thread takes connections from the listening socket; for each
 * one it connects to the target port and starts a serve thread that copies bytes between the two.
 * The mode, the delay and the listener are atomics that every thread reads on each turn, so a
 * switch takes effect within a 50 ms poll. links_ and threads_ are shared under mutex_. The
 * destructor stops accepting first, then shuts every link down and joins its thread, and only then
 * closes the sockets.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace fmzt::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Passes what is waiting on from to to; false when from closed or failed.
bool pass(int from, int to) {
    char buffer[16384];
    const ssize_t got = recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) {
        return false;
    }
    for (ssize_t sent = 0; sent < got;) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising a SIGPIPE
        // that would end the test process. The loop resends until a partial send has gone out in
        // full.
        const ssize_t n = send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

}  // namespace

struct TcpRelay::Link {
    int client = -1;
    int server = -1;
    std::atomic<bool> closed{false};
    void close() {
        // Only the first caller shuts the link down. shutdown keeps the descriptors valid while a
        // serve thread may still poll them, and it wakes that poll with a hangup.
        if (!closed.exchange(true)) {
            shutdown(client, SHUT_RDWR);
            shutdown(server, SHUT_RDWR);
        }
    }
};

TcpRelay::TcpRelay(int targetPort) : targetPort_(targetPort) {
    listen();
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
    stop_ = true;
    // Taking the listener by exchange leaves -1 behind, so setMode cannot close it a second time.
    const int listener = listener_.exchange(-1);
    if (listener >= 0) {
        shutdown(listener, SHUT_RDWR);
        ::close(listener);
    }
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& link : links_) {
        link->close();
    }
    for (std::thread& thread : threads_) {
        thread.join();
    }
    for (const auto& link : links_) {
        ::close(link->client);
        ::close(link->server);
    }
}

void TcpRelay::listen() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // port_ is 0 on the first call, so the kernel picks the port. A later call, after kNothing,
    // binds that same port again, with SO_REUSEADDR letting it do so.
    sockaddr_in address = loopback(port_);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        throw std::runtime_error("the relay cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    listener_ = listener;
}

void TcpRelay::setMode(Mode mode) {
    mode_ = mode;
    if (mode == Mode::kClosing || mode == Mode::kNothing) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& link : links_) {
            link->close();
        }
    }
    if (mode == Mode::kNothing) {
        const int listener = listener_.exchange(-1);
        if (listener >= 0) {
            shutdown(listener, SHUT_RDWR);
            ::close(listener);
        }
    } else if (listener_ < 0) {
        listen();
    }
}

void TcpRelay::acceptLoop() {
    while (!stop_) {
        const int listener = listener_;
        if (listener < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0 || (waiting.revents & POLLIN) == 0) {
            continue;
        }
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        // The mode is checked after accept, so in kClosing a client sees its connection accepted
        // and then closed.
        if (mode_ == Mode::kClosing || mode_ == Mode::kNothing) {
            ::close(client);
            continue;
        }
        auto link = std::make_shared<Link>();
        link->client = client;
        link->server = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in target = loopback(targetPort_);
        // A link whose target refuses is closed at once but still recorded, so the destructor
        // closes its descriptors and its serve thread ends on its first turn.
        if (connect(link->server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            link->close();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        links_.push_back(link);
        threads_.emplace_back([this, link] { serve(link); });
    }
}

void TcpRelay::serve(const std::shared_ptr<Link>& link) {
    while (!link->closed) {
        if (mode_ != Mode::kForward) {
            // Nothing is read: what the client sends stays unanswered.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd ends[2] = {{link->client, POLLIN, 0}, {link->server, POLLIN, 0}};
        if (poll(ends, 2, 50) <= 0) {
            continue;
        }
        if (delayMs_ > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
        }
        // On POLLHUP or POLLERR, recv returns 0 or -1, so pass fails and the link closes.
        if (((ends[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !pass(link->client, link->server)) ||
            ((ends[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !pass(link->server, link->client))) {
            link->close();
        }
    }
}

}  // namespace fmzt::test

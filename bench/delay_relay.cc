// delay_relay: a TCP relay on loopback that holds every byte a fixed time
// in each direction, standing in for a network between host processes and
// their database server (this kernel has no netem). It also counts round
// trips: a client's send that follows an answer of the server starts one.
//
//   delay_relay TARGET_PORT DELAY_MICROSECONDS
//
// Listens on a free port of 127.0.0.1 and prints it on the first line of
// standard output; forwards every connection to TARGET_PORT there. On
// SIGTERM or SIGINT it prints "connections=N round_trips=N bytes_up=N
// bytes_down=N" and exits.
//
// Each direction has a reader and a writer: the reader stamps what it read
// with the time it is due, the writer sends it then, so data in flight is
// delayed, not serialized behind the delay of what came before.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> stopping{false};
std::atomic<long long> connections{0};
std::atomic<long long> roundTrips{0};
std::atomic<long long> bytesUp{0};
std::atomic<long long> bytesDown{0};

void onSignal(int /*signal*/) {
    stopping = true;
}

struct Chunk {
    std::string data;
    Clock::time_point due;
};

// One direction of one connection.
class Pipe {
public:
    Pipe(int from, int to, Clock::duration delay) : from_(from), to_(to), delay_(delay) {}

    // Reads until the sender closes; onRead sees each piece first.
    template <typename OnRead>
    void readLoop(OnRead onRead) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(from_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            onRead(static_cast<std::size_t>(n));
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({std::string(buffer, static_cast<std::size_t>(n)), Clock::now() + delay_});
            ready_.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }

    void writeLoop() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) {
                    break;
                }
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            for (std::size_t sent = 0; sent < chunk.data.size();) {
                const ssize_t n = write(to_, chunk.data.data() + sent, chunk.data.size() - sent);
                if (n <= 0) {
                    shutdown(from_, SHUT_RDWR);
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
        shutdown(to_, SHUT_WR);
    }

private:
    int from_;
    int to_;
    Clock::duration delay_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
    bool closed_ = false;
};

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void noDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Serves one client until both directions are done.
void serve(int client, int targetPort, Clock::duration delay) {
    const int server = connectTo(targetPort);
    if (server < 0) {
        close(client);
        return;
    }
    noDelay(client);
    noDelay(server);
    ++connections;
    // The side that spoke last: a client's send after the server spoke is a
    // new round trip.
    auto serverSpokeLast = std::make_shared<std::atomic<bool>>(true);
    auto up = std::make_shared<Pipe>(client, server, delay);
    auto down = std::make_shared<Pipe>(server, client, delay);
    std::thread upWriter([up] { up->writeLoop(); });
    std::thread downWriter([down] { down->writeLoop(); });
    std::thread downReader([down, serverSpokeLast] {
        down->readLoop([&](std::size_t n) {
            bytesDown += static_cast<long long>(n);
            *serverSpokeLast = true;
        });
    });
    up->readLoop([&](std::size_t n) {
        bytesUp += static_cast<long long>(n);
        if (serverSpokeLast->exchange(false)) {
            ++roundTrips;
        }
    });
    downReader.join();
    upWriter.join();
    downWriter.join();
    close(client);
    close(server);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: delay_relay TARGET_PORT DELAY_MICROSECONDS\n");
        return 2;
    }
    const int targetPort = std::atoi(argv[1]);
    const auto delay = std::chrono::microseconds(std::atoll(argv[2]));
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("delay_relay: listen");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    while (!stopping) {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0) {
            std::thread(serve, client, targetPort, delay).detach();
        }
    }
    std::printf("connections=%lld round_trips=%lld bytes_up=%lld bytes_down=%lld\n", connections.load(),
                roundTrips.load(), bytesUp.load(), bytesDown.load());
    std::fflush(stdout);
    // Connections still open are cut with the process.
    _exit(0);
}

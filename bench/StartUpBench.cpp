// Start-up as the operator sees it: from starting a program's process to its first window mapped
// on the X display, watched from outside on the display itself, so that nothing inside the
// program (or its choice of when to call itself started) enters the figure. Each program runs
// `runs` times, one after the other; the medians are printed, and the ratio of the first to the
// second (the program against a bare Qt window started the same way).
//
// Usage (on an X display with no other clients, e.g. under xvfb-run): velmora_startup_bench RUNS
// PROGRAM [YARDSTICK]. bench/start-up.sh prepares the run folder and the virtual reader.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ~Connection() { xcb_disconnect(connection); }
};

// Seconds from spawning `program` to the first window mapped on the display's root, or nothing
// when none is mapped within 30 s or the program cannot start.
std::optional<double> TimeToFirstMap(const char* program) {
    Connection x;
    if (xcb_connection_has_error(x.connection) != 0) {
        std::fprintf(stderr, "no X display\n");
        return std::nullopt;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.connection)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x.connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x.connection);

    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program);
        return std::nullopt;
    }
    std::optional<double> mapped;
    const auto end = start + std::chrono::seconds(30);
    pollfd entry{xcb_get_file_descriptor(x.connection), POLLIN, 0};
    while (!mapped && Clock::now() < end) {
        while (auto* event = xcb_poll_for_event(x.connection)) {
            const bool map = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            std::free(event);
            if (map) {
                mapped = std::chrono::duration<double>(Clock::now() - start).count();
                break;
            }
        }
        if (!mapped) {
            ::poll(&entry, 1, 100);
        }
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return mapped;
}

std::optional<double> Median(const char* program, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto time = TimeToFirstMap(program);
        if (!time) {
            return std::nullopt;
        }
        times.push_back(*time);
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<std::size_t>(runs / 2)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS PROGRAM [YARDSTICK]\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const auto program = Median(argv[2], runs);
    if (!program) {
        return 1;
    }
    std::printf("start-up to the first mapped window: %s %.1f ms (median of %d)\n", argv[2],
                *program * 1e3, runs);
    if (argc > 3) {
        const auto yardstick = Median(argv[3], runs);
        if (!yardstick) {
            return 1;
        }
        std::printf("start-up to the first mapped window: %s %.1f ms (median of %d)\n", argv[3],
                    *yardstick * 1e3, runs);
        std::printf("ratio to the bare Qt window: %.2f\n", *program / *yardstick);
        std::fflush(stdout);
    }
    return 0;
}

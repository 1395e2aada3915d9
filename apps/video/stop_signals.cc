#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include <signal.h>

namespace face_fit_apps {

namespace {

// Set from the handler: lock-free atomics are async-signal-safe.
std::atomic<bool> stop_flag{false};
std::atomic<int> first_signal{0};
std::atomic<bool> installed{false};
struct sigaction previous_int, previous_term;

static_assert(std::atomic<bool>::is_always_lock_free, "the flag must be lock-free");
static_assert(std::atomic<int>::is_always_lock_free, "the signal number must be lock-free");

extern "C" void on_stop_signal(int sig) {
    int none = 0;
    first_signal.compare_exchange_strong(none, sig);
    stop_flag.store(true);
    // A second signal of either kind goes where it went before (the handlers that remove
    // temporary files, or the default): a run that does not stop on its own can be ended.
    // sigaction is async-signal-safe.
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
}

}  // namespace

stop_on_signals::stop_on_signals() {
    if (installed.exchange(true)) throw std::logic_error("stop_on_signals is already active");
    stop_flag.store(false);
    first_signal.store(0);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: reads and writes in flight carry on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &previous_int) != 0) {
        const int e = errno;
        installed.store(false);
        throw std::system_error(e, std::generic_category(), "cannot handle SIGINT");
    }
    if (sigaction(SIGTERM, &action, &previous_term) != 0) {
        const int e = errno;
        sigaction(SIGINT, &previous_int, nullptr);
        installed.store(false);
        throw std::system_error(e, std::generic_category(), "cannot handle SIGTERM");
    }
}

stop_on_signals::~stop_on_signals() {
    sigaction(SIGTERM, &previous_term, nullptr);
    sigaction(SIGINT, &previous_int, nullptr);
    installed.store(false);
}

int stop_on_signals::signal_number() const { return first_signal.load(); }

const std::atomic<bool>& stop_on_signals::flag() { return stop_flag; }

}  // namespace face_fit_apps

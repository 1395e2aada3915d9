// Ends a run cleanly on SIGINT or SIGTERM: while a stop_on_signals lives, the signals set a
// flag that the frame loop reads (the frame in flight is finished, the records written)
// instead of killing the process. A second signal acts as it would without the helper.
#ifndef FACE_FIT_APPS_VIDEO_STOP_SIGNALS_H
#define FACE_FIT_APPS_VIDEO_STOP_SIGNALS_H

#include <atomic>

namespace face_fit_apps {

class stop_on_signals {
public:
    /// Installs the handlers and clears the flag. Only one may live at a time: a second
    /// throws std::logic_error. Throws std::system_error when a handler cannot be installed.
    stop_on_signals();
    /// Puts back the handlers that were there before.
    ~stop_on_signals();
    stop_on_signals(const stop_on_signals&) = delete;
    stop_on_signals& operator=(const stop_on_signals&) = delete;

    /// True once SIGINT or SIGTERM arrived.
    bool requested() const { return flag().load(); }
    /// The first signal that arrived, or 0.
    int signal_number() const;

    /// The flag the handlers set; for loops that take a std::atomic<bool>.
    static const std::atomic<bool>& flag();
};

}  // namespace face_fit_apps

#endif

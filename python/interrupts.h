// Ctrl-C during a long call.  Python runs its signal handlers (SIGINT's
// raises KeyboardInterrupt) in the main thread, when the interpreter has
// control again; a call that works for seconds with the GIL released would
// hold them back to its end.  The module's long calls therefore work in
// steps and, in the main thread, take the GIL between steps to run the
// handlers that are due; a handler's exception ends the call, with nothing
// of it left behind (no result, no file, a streaming state as it was).
#ifndef PYTHON_INTERRUPTS_H
#define PYTHON_INTERRUPTS_H

#include "threads/threaded_vocoder.h"
#include "vocoder/vocoder.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace vocoder_python {

// The checks of one call.  Made with the GIL held, in the calling thread;
// used in that thread without the GIL.
class SignalCheck {
public:
    SignalCheck();

    // Between two steps: at most once every kSignalInterval, and only in the
    // main thread (the only one where handlers run), takes the GIL and runs
    // the handlers of the signals that came.  Throws py::error_already_set
    // with the exception a handler raised (KeyboardInterrupt for SIGINT).
    void between_steps();

    // between_steps, due or not.
    void now();

    bool in_main_thread() const { return mainThread_; }

private:
    bool mainThread_;
    std::chrono::steady_clock::time_point next_;
};

// How often a long call looks for signals: short enough that Ctrl-C ends
// it at once, long enough that taking the GIL (which another thread may
// hold for up to its switch interval) costs the call next to nothing.
constexpr std::chrono::milliseconds kSignalInterval{50};

// Frames of one step of the engine in this state: about 2^28 section
// steps (bands x filters x (carrier channels + 1) a frame), a tenth of a
// second or less on one thread, whatever the layout.
uint64_t engine_step_frames(const VocoderState &state);

// vocode_whole over `frameCount` frames in steps of engine_step_frames,
// check.between_steps() between them; the result is the same bits.
void vocode_in_steps(SignalCheck &check, vocoder::ThreadedVocoder &threads, VocoderState *state,
                     const float *carrier, const float *modulator, float *output,
                     uint64_t frameCount);

// Runs work(stop) without the GIL (the caller has released it).  In the
// main thread the work runs on a thread of its own while the calling thread
// checks for signals every kSignalInterval; when a handler raises, `stop`
// is set, the work is waited for (it is to return soon after `stop`), and
// the handler's exception is thrown.  Elsewhere, or when no thread can be
// started, the work runs in the calling thread.  What the work throws
// reaches the caller.
void run_stoppable(SignalCheck &check, const std::function<void(const std::atomic<bool> &)> &work);

}  // namespace vocoder_python

#endif

#include "python/interrupts.h"

#include "run/whole_signal.h"

#include <pthread.h>
#include <pythread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vocoder_python {

namespace py = pybind11;

namespace {

bool is_main_thread()
{
    const py::object main = py::module_::import("threading").attr("main_thread")();
    return py::cast<unsigned long>(main.attr("ident")) == PyThread_get_thread_ident();
}

}  // namespace

SignalCheck::SignalCheck()
    : mainThread_(is_main_thread()), next_(std::chrono::steady_clock::now() + kSignalInterval)
{
}

void SignalCheck::between_steps()
{
    if (mainThread_ && std::chrono::steady_clock::now() >= next_)
        now();
}

void SignalCheck::now()
{
    if (!mainThread_)
        return;
    {
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
    next_ = std::chrono::steady_clock::now() + kSignalInterval;
}

uint64_t engine_step_frames(const VocoderState &state)
{
    const uint64_t perFrame =
        uint64_t(state.bandCount) * state.filtersPerBand * (uint64_t(state.channelCount) + 1);
    return std::max<uint64_t>(1, (uint64_t(1) << 28) / std::max<uint64_t>(perFrame, 1));
}

void vocode_in_steps(SignalCheck &check, vocoder::ThreadedVocoder &threads, VocoderState *state,
                     const float *carrier, const float *modulator, float *output,
                     uint64_t frameCount)
{
    const uint64_t step = engine_step_frames(*state);
    const uint64_t channels = state->channelCount;
    for (uint64_t first = 0; first < frameCount; first += step) {
        if (first > 0)
            check.between_steps();
        const uint64_t n = std::min(step, frameCount - first);
        vocode_whole(threads, state, carrier + first * channels, modulator + first,
                     output + first * channels, n);
    }
}

namespace {

// The work of one run_stoppable call, and what it leaves.
struct StoppableWork {
    const std::function<void(const std::atomic<bool> &)> *work;
    std::atomic<bool> stop{false};
    bool done = false;
    std::exception_ptr failure;
};

// One thread that runs the main thread's stoppable work, kept from call to
// call.  A thread of a module loaded at run time makes the C++ runtime's
// data of its own (where a thrown exception is kept) on first use, and ends
// the process when that finds no memory; so the thread is started once, at
// the first call, and makes that data at once, rather than at each call,
// when the memory may just have run out.
class WorkThread {
public:
    // Starts `w` on the thread: false when the thread cannot be started or
    // is busy (a signal handler's call during a call), and the caller runs
    // the work itself.
    bool start(StoppableWork &w)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (job_ != nullptr || !started())
            return false;
        job_ = &w;
        changed_.notify_all();
        return true;
    }

    // Waits at most `interval` for the work to end: true once it has.
    bool wait_for(const StoppableWork &w, std::chrono::milliseconds interval)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, interval, [&w]() { return w.done; });
    }

    void wait(const StoppableWork &w)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&w]() { return w.done; });
    }

private:
    // With mutex_ held.
    bool started()
    {
        if (state_ == State::kNotYet) {
            pthread_attr_t attributes;
            pthread_t thread;
            bool ok = pthread_attr_init(&attributes) == 0;
            if (ok) {
                // The work keeps its data on the heap: a small stack leaves
                // the memory to it.
                ok = pthread_attr_setstacksize(&attributes, size_t(1) << 20) == 0 &&
                     pthread_create(&thread, &attributes, &WorkThread::loop, this) == 0;
                pthread_attr_destroy(&attributes);
            }
            if (ok)
                pthread_detach(thread);
            state_ = ok ? State::kRunning : State::kNotYet;
        }
        return state_ == State::kRunning;
    }

    static void *loop(void *self)
    {
        auto &t = *static_cast<WorkThread *>(self);
        volatile int pending = std::uncaught_exceptions();  // pure: kept by the volatile
        (void)pending;
        std::unique_lock<std::mutex> lock(t.mutex_);
        for (;;) {
            t.changed_.wait(lock, [&t]() { return t.job_ != nullptr; });
            StoppableWork &w = *t.job_;
            lock.unlock();
            try {
                (*w.work)(w.stop);
            } catch (...) {
                w.failure = std::current_exception();
            }
            lock.lock();
            w.done = true;
            t.job_ = nullptr;
            t.changed_.notify_all();
        }
        return nullptr;
    }

    enum class State { kNotYet, kRunning };
    std::mutex mutex_;
    std::condition_variable changed_;
    StoppableWork *job_ = nullptr;
    State state_ = State::kNotYet;
};

// Never destroyed: its thread waits for work until the process ends.  A
// child made by fork has none of its parent's threads (and may hold a copy
// of a locked mutex), so it makes a thread of its own.  Only the main
// thread calls this.
WorkThread &work_thread()
{
    static WorkThread *thread = nullptr;
    static pid_t owner = 0;
    if (thread == nullptr || owner != getpid()) {
        thread = new WorkThread;
        owner = getpid();
    }
    return *thread;
}

}  // namespace

void run_stoppable(SignalCheck &check, const std::function<void(const std::atomic<bool> &)> &work)
{
    StoppableWork w;
    w.work = &work;
    if (!check.in_main_thread() || !work_thread().start(w)) {
        // Elsewhere, or with no thread to be had: the work in this one,
        // without the checks.
        work(w.stop);
        return;
    }
    try {
        while (!work_thread().wait_for(w, kSignalInterval))
            check.now();
    } catch (...) {
        w.stop = true;
        work_thread().wait(w);
        throw;
    }
    if (w.failure)
        std::rethrow_exception(w.failure);
}

}  // namespace vocoder_python

#include "python/interrupts.h"

#include "app/whole_signal.h"

#include <pythread.h>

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

void run_stoppable(SignalCheck &check, const std::function<void(const std::atomic<bool> &)> &work)
{
    std::atomic<bool> stop{false};
    if (!check.in_main_thread()) {
        work(stop);
        return;
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&]() {
            try {
                work(stop);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            ended.notify_one();
        });
    } catch (const std::system_error &) {
        // No thread to be had: the work in this one, without the checks.
        work(stop);
        return;
    }
    try {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, kSignalInterval, [&done]() { return done; })) {
            lock.unlock();
            check.now();
            lock.lock();
        }
    } catch (...) {
        stop = true;
        worker.join();
        throw;
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace vocoder_python

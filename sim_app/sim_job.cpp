#include "sim_app/sim_job.h"

#include "audio_in/frame_source.h"
#include "audio_in/modulator_channel.h"
#include "audio_in/resampler.h"
#include "audio_out/format_writer.h"
#include "audio_out/output_target.h"
#include "sim/simulation.h"
#include "sim_app/input_hash.h"
#include "sim_run/output_level.h"
#include "sim_run/sim_report.h"
#include "sim_run/stimulus.h"
#include "sim_run/whole_simulation.h"
#include "sound/rate_converter.h"
#include "vocoder/version.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include <unistd.h>

namespace {

// "the input "PATH"" or "standard input", and the same at the start of a
// sentence.
std::string input_object(const std::string &path)
{
    return path == "-" ? std::string("standard input") : "the input \"" + path + "\"";
}

std::string input_subject(const std::string &path)
{
    return path == "-" ? std::string("Standard input") : "The input \"" + path + "\"";
}

// Gives the end of check_input's sentence "Could not read ...: ", hence the lower case and the
// missing full stop. `error` is an errno value and is used for kUnreadable alone; 0 means there is
// no system text to quote.
std::string read_reason(ReadFailure failure, int error)
{
    switch (failure) {
    case ReadFailure::kUnreadable:
        return error != 0 ? std::string(std::strerror(error)) : "it cannot be opened";
    case ReadFailure::kIsDirectory: return "it is a folder";
    case ReadFailure::kNotAudio: return "it is not audio that libsndfile reads";
    case ReadFailure::kCopyTooLong:
        return "it holds more than a copy of an input read only once may (9 GiB)";
    case ReadFailure::kNoLayout: return "it declares no channels or a sample rate of 0";
    case ReadFailure::kTooManySamples: return "it holds more than 1073741823 samples";
    case ReadFailure::kCutShort: return "it is cut short: it holds less audio than it declares";
    case ReadFailure::kUndecodable: return "its audio data cannot be decoded to the end";
    case ReadFailure::kNoMemory: return "there is not enough memory";
    case ReadFailure::kNoScratch: return "no copy of it could be kept in the temporary folder";
    // The switch has no default label, so a compiler can warn when a new ReadFailure has no text
    // here.
    case ReadFailure::kNone: break;
    }
    return "it is not audio that libsndfile reads";
}

}  // namespace

// The local static is built once, on the first call, even when threads race for it. The mutex is
// not recursive: a thread that holds it must not call anything that locks it again.
std::mutex &reading_lock()
{
    static std::mutex lock;
    return lock;
}

// A mutex of its own, so one job can write its output while another reads its input.
std::mutex &writing_lock()
{
    static std::mutex lock;
    return lock;
}

namespace {

// The simulation's part of a job's progress; the rest is the writing.
constexpr double kSimulationShare = 0.9;

// The first read of the input and its tests: an empty string, with `input`
// scanned, when the input can be simulated through `channel`; else the
// problem.
std::string check_input(const JobRequest &request, const ModulatorChannel &channel,
                        InputFile &input)
{
    ReadFailure failure = ReadFailure::kNone;
    bool scanned = false;
    {
        // The inner block ends the lock with the scan, so other jobs can read while this one tests
        // the result.
        const std::lock_guard<std::mutex> reading(reading_lock());
        scanned = input.scan(request.input.c_str(), &failure);
    }
    if (!scanned) {
        const std::string reason = read_reason(failure, input.error());
        return "Could not read " + input_object(request.input) + ": " + reason + ".";
    }
    const InputScan &scan = input.result();
    // This must come before the channel test below: without --channel, `channel` is already 1, and
    // a stereo input would pass with a channel nobody chose. A mono input needs no choice.
    if (scan.channelCount > 1 && !request.options.channel) {
        return input_subject(request.input) + " has " + std::to_string(scan.channelCount) +
               " channels; choose one with --channel N, or --channel mix for their mean.";
    }
    // With --channel 3 on a stereo input the message says that it has 2 channels and that there is
    // no channel 3.
    if (!modulator_channel_exists(channel, scan.channelCount)) {
        return input_subject(request.input) + " has " + std::to_string(scan.channelCount) +
               (scan.channelCount == 1 ? " channel" : " channels") + "; there is no channel " +
               std::to_string(channel.number) + ".";
    }
    // UINT64_MAX stands for no such frame. A single NaN must not get through, because a recursive
    // filter carries it into the samples that follow.
    if (scan.firstNonFiniteFrame != UINT64_MAX)
        return input_subject(request.input) + " contains samples that are not finite numbers.";
    if (scan.frameCount == 0)
        return input_subject(request.input) + " holds no samples.";
    return std::string();
}

// The input read again through `channel` into the simulation of `plan`: an
// empty string when it ran, else the problem.
std::string simulate(const JobRequest &request, const sim::SimPlan &plan,
                     const ModulatorChannel &channel, InputFile &input, sim::Simulation &simulation)
{
    // The input is opened again when the simulation first reads it, once
    // it has its share of the memory budget: rows of a manifest that wait
    // for theirs hold no reader.
    std::unique_ptr<FrameSource> frames;
    bool reopened = false;
    int reopenError = 0;  // errno after a second opening that failed
    std::vector<float> interleaved;
    const uint32_t channels = input.result().channelCount;
    // In the reader's blocks, so that an input of many channels costs no
    // more than a mono one.
    const uint64_t chunk = block_frames_for(channels);
    PreEmphasis preEmphasis(request.options.preEmphasisHz, input.result().sampleRate);
    const auto readInput = [&](float *mono, uint64_t count) {
        if (!reopened) {
            const std::lock_guard<std::mutex> reading(reading_lock());
            errno = 0;
            frames = input.frames();
            reopenError = frames == nullptr ? errno : 0;
            reopened = true;
        }
        if (frames == nullptr)
            return false;
        interleaved.resize(std::min(count, chunk) * channels);
        for (uint64_t done = 0; done < count;) {
            const uint64_t n = std::min(chunk, count - done);
            const std::lock_guard<std::mutex> reading(reading_lock());
            if (!frames->read(interleaved.data(), n))
                return false;
            take_modulator_channel(mono + done, interleaved.data(), n, channels, channel);
            preEmphasis.apply(mono + done, n);
            done += n;
        }
        return true;
    };
    sim::SimRunOptions runOptions;
    runOptions.threads = request.threads;
    runOptions.threadReserve = request.threadReserve;
    runOptions.scratchFolder = scratch_folder_for(request.output.c_str());
    if (request.progress)
        runOptions.progress = [&request](double done) {
            request.progress(kSimulationShare * done);
        };
    std::string problem;
    if (!simulation.run(plan, runOptions, input.result().frameCount, readInput, problem))
        // A file read once that cannot be opened again for want of memory
        // (the decoder's own allocations failed) ran out of memory.
        return reopened && frames == nullptr
                   ? (reopenError == ENOMEM
                          ? std::string("Out of memory.")
                          : "Could not read " + input_object(request.input) + " again.")
                   : problem;
    return std::string();
}

std::string write_failure(const char *what, const std::string &path, int error)
{
    std::string message = std::string("Could not write the ") + what + " " +
                          (path == "-" ? std::string("to standard output") : "\"" + path + "\"");
    if (error != 0)
        message += std::string(" (") + std::strerror(error) + ")";
    return message + ".";
}

// The report's text, made once the output's samples are all written (it
// counts those that were clipped).
using ReportText = std::function<std::string(uint64_t clipped)>;

// The summed bands, samples [start, start + count), from wherever they are
// kept.
using OutputSource = std::function<bool(uint64_t start, uint64_t count, float *samples)>;

// What was written: the samples limited to full scale, and for a summary
// the sum of the squares and the peak of the values as written.
struct WrittenLevels {
    uint64_t clipped = 0;
    double squares = 0.0;
    double peak = 0.0;
};

// The summed bands from `source`, `length` frames at `rate`, scaled by
// `gain` under `ramp` and written in the format and encoding of `output`,
// and its report when one is asked for: an empty string when both were,
// else the problem.  Each goes through OutputTarget (a temporary file
// renamed over its target when whole).  A format that stores another rate
// (Opus) gets the output converted to it.  The report is written before the
// output is finished, so that a report that cannot be written leaves the
// output's target as it was.  `written.clipped` counts the samples limited
// to full scale: every format but a float one is limited.
std::string write_output(const JobRequest &request, const OutputChoice &output,
                         const OutputSource &source, uint32_t rate, uint64_t length, double gain,
                         const OutputRamp &ramp, const ReportText &report, WrittenLevels &written)
{
    const bool limited =
        !output_format_has_bits(output.format) || output.encoding != SampleEncoding::kFloat32;
    const uint32_t storedRate = output_format_rate(output.format, rate);
    std::unique_ptr<RateConverter> converter;
    uint64_t storedFrames = length;
    if (storedRate != rate) {
        converter = std::make_unique<RateConverter>(1, rate, storedRate, length);
        storedFrames = resampled_length(length, rate, storedRate);
    }
    const uint64_t block = 65536;
    std::vector<float> samples(block);
    // One output is written at a time (rows of a manifest wait here): the
    // writer's temporary file is listed for removal on a signal, and that
    // list has room for a few files and takes one thread at a time.
    const std::lock_guard<std::mutex> writing(writing_lock());
    FormatWriter writer;
    if ((converter != nullptr && !converter->ok()) ||
        !writer.open(request.output.c_str(), output, storedRate, 1, storedFrames))
        return write_failure("output", request.output, writer.error());
    ConvertingWriter<RateConverter> store(writer, converter.get(), 1);
    for (uint64_t start = 0; start < length; start += block) {
        const uint64_t count = std::min(block, length - start);
        if (!source(start, count, samples.data()))
            return "The scratch file for the passes failed.";
        written.clipped += apply_output_gain(samples.data(), start, count, gain, ramp, limited);
        for (uint64_t i = 0; request.summarised && i < count; ++i) {
            const double v = static_cast<double>(samples[i]);
            written.squares += v * v;
            written.peak = std::max(written.peak, std::fabs(v));
        }
        if (!store.write(samples.data(), count))
            return write_failure("output", request.output, writer.error());
        if (request.progress)
            request.progress(kSimulationShare +
                             (1.0 - kSimulationShare) * double(start + count) / double(length));
    }
    if (!store.end())
        return write_failure("output", request.output, writer.error());
    OutputTarget reportTarget;
    if (!request.report.empty()) {
        const std::string text = report(written.clipped);
        if (!reportTarget.open(request.report.c_str()) ||
            std::fwrite(text.data(), 1, text.size(), reportTarget.stream()) != text.size()) {
            reportTarget.fail();
            return write_failure("report", request.report, reportTarget.error());
        }
    }
    if (!writer.finish())
        return write_failure("output", request.output, writer.error());
    if (!request.report.empty() && !reportTarget.finish())
        return write_failure("report", request.report, reportTarget.error());
    return std::string();
}

// The remedies named are those the output's format takes: --bits 32 only
// where it stores floats.
std::string clipping_warning(const std::string &output, const OutputChoice &choice,
                             uint64_t clipped)
{
    const bool storesFloat = output_format_stores(choice.format, SampleEncoding::kFloat32);
    return std::to_string(clipped) + (clipped == 1 ? " sample of " : " samples of ") +
           (output == "-" ? std::string("the output") : "\"" + output + "\"") +
           (storesFloat ? " were clipped at full scale; use --level, --loudness or --bits 32."
                        : " were clipped at full scale; use --level or --loudness.");
}

// The facts of a job's report beside its settings and plan.
ReportFacts job_facts(const JobRequest &request, const InputScan &scan, const SimOutputLevel &level,
                      uint64_t clipped, const std::string &inputSha256)
{
    const SimOptions &o = request.options;
    ReportFacts facts;
    facts.version = VOCODER_VERSION_STRING;
    facts.input = request.input;
    facts.output = request.output;
    facts.inputChannels = scan.channelCount;
    facts.samples = scan.frameCount;
    facts.gain = level.gain;
    facts.levelRule = level.rule;
    facts.clippedSamples = clipped;
    facts.command = request.command;
    facts.channelMix = o.channel && o.channel->mix;
    facts.channelNumber = o.channel && !o.channel->mix ? o.channel->number : 1;
    facts.levelDbfs = o.levelDbfs;
    facts.loudnessLufs = o.loudnessLufs;
    facts.outputFormat = output_description(o, request.output, scan.sampleRate);
    facts.row = request.row;
    facts.inputSha256 = inputSha256;
    facts.preEmphasisHz = o.preEmphasisHz;
    facts.preEmphasisCoefficient =
        PreEmphasis(o.preEmphasisHz, static_cast<double>(scan.sampleRate)).coefficient();
    facts.rampMs = o.rampMs;
    facts.rampSamples = OutputRamp::samples_for(o.rampMs, scan.sampleRate);
    facts.setLevelDbfs = o.setLevelDbfs;
    return facts;
}

// The simulation's plan for the input scanned; false, with the problem,
// when the settings cannot be met or the input is too short.
bool plan_job(const JobRequest &request, const InputScan &scan, sim::SimPlan &plan,
              std::string &problem)
{
    const SimOptions &o = request.options;
    sim::SimParameters parameters;
    if (!sim::resolve_parameters(o, parameters, problem))
        return false;
    if (!sim::make_plan(parameters, scan.sampleRate, o.greenwoodK, plan, problem)) {
        const std::string fit = sim::range_fit_problem(o, parameters, scan.sampleRate);
        if (!fit.empty())
            problem = fit;
        return false;
    }
    problem = pre_emphasis_problem(o.preEmphasisHz, scan.sampleRate);
    if (!problem.empty())
        return false;
    if (scan.frameCount < plan.minimumLength) {
        problem =
            too_short_problem(input_subject(request.input), scan.frameCount, plan.minimumLength);
        return false;
    }
    return true;
}

}  // namespace

namespace {

double to_dbfs(double value)
{
    return 20.0 * std::log10(value);
}

// What the summary tells of an output once written.
void take_written(const WrittenLevels &written, uint64_t length, JobOutcome &outcome)
{
    outcome.clipped = written.clipped;
    if (written.peak > 0.0) {
        outcome.rmsDbfs = to_dbfs(std::sqrt(written.squares / static_cast<double>(length)));
        outcome.peakDbfs = to_dbfs(written.peak);
    }
}

// The steps before the simulation: the input read once and checked, the
// output's format for its rate, the plan, and the input's hash when a
// report or a summary names it.  False with the outcome's error set.
struct PreparedJob {
    ModulatorChannel channel;
    InputFile input;
    OutputChoice output;
    sim::SimPlan plan;
};

bool prepare_job(const JobRequest &request, PreparedJob &job, JobOutcome &outcome)
{
    const SimOptions &o = request.options;
    job.channel = o.channel.value_or(ModulatorChannel{false, 1});
    std::string problem = check_input(request, job.channel, job.input);
    if (problem.empty()) {
        const InputScan &scan = job.input.result();
        outcome.durationS = static_cast<double>(scan.frameCount) / scan.sampleRate;
        problem = output_choice(o, request.output, job.output);
        if (problem.empty())
            problem = output_rate_problem(job.output.format, scan.sampleRate);
        if (problem.empty())
            plan_job(request, scan, job.plan, problem);
    }
    if ((request.summarised || !request.report.empty()) && request.input != "-" &&
        outcome.durationS)
        outcome.inputSha256 = file_sha256(request.input);
    if (!problem.empty()) {
        outcome.ok = false;
        outcome.error = problem;
        return false;
    }
    return true;
}

JobOutcome run_job_steps(const JobRequest &request)
{
    JobOutcome outcome;
    const SimOptions &o = request.options;
    auto fail = [&](const std::string &message) {
        outcome.ok = false;
        outcome.error = message;
        return outcome;
    };
    PreparedJob job;
    if (!prepare_job(request, job, outcome))
        return outcome;
    const InputScan &scan = job.input.result();

    sim::Simulation simulation;
    std::string problem = simulate(request, job.plan, job.channel, job.input, simulation);
    if (!problem.empty())
        return fail(problem);

    // The output's level: the RMS rule, or a peak level or loudness.
    const uint64_t length = scan.frameCount;
    SimOutputLevel level;
    const SimLevelControls levelControls{o.levelDbfs, o.loudnessLufs, o.levelWritten};
    if (measure_output_level(simulation, length, scan.sampleRate, levelControls,
                             input_subject(request.input), level,
                             problem) != SimLevelFailure::kNone)
        return fail(problem);
    outcome.warnings = level.warnings;

    const std::string &hash = outcome.inputSha256;
    const ReportText report = [&](uint64_t clipped) {
        return report_json(o, job.plan, simulation.result(),
                           job_facts(request, scan, level, clipped, hash));
    };
    const OutputSource source = [&simulation](uint64_t start, uint64_t count, float *samples) {
        return simulation.read_output(start, count, samples);
    };
    const OutputRamp ramp{OutputRamp::samples_for(o.rampMs, scan.sampleRate), length};
    WrittenLevels written;
    problem = write_output(request, job.output, source, scan.sampleRate, length, level.gain, ramp,
                           report, written);
    if (!problem.empty())
        return fail(problem);
    take_written(written, length, outcome);
    if (written.clipped > 0)
        outcome.warnings.push_back(clipping_warning(request.output, job.output, written.clipped));
    outcome.ok = true;
    return outcome;
}

MeasuredRow measure_steps(const JobRequest &request, LevelScratch &scratch)
{
    MeasuredRow row;
    JobOutcome &outcome = row.outcome;
    const SimOptions &o = request.options;
    PreparedJob job;
    if (!prepare_job(request, job, outcome))
        return row;
    const InputScan &scan = job.input.result();
    row.sampleRate = scan.sampleRate;
    row.channels = scan.channelCount;
    row.frames = scan.frameCount;
    row.bands = static_cast<uint32_t>(job.plan.analysis.size());
    const auto fail = [&](const std::string &message) {
        outcome.ok = false;
        outcome.error = message;
        return row;
    };

    sim::Simulation simulation;
    std::string problem = simulate(request, job.plan, job.channel, job.input, simulation);
    if (!problem.empty())
        return fail(problem);
    const sim::SimResult &result = simulation.result();
    if (!result.finite)
        return fail(input_subject(request.input) +
                    " contains samples that are not finite numbers.");
    if (!(result.outputRms > 0.0) ||
        !std::isfinite(set_level_gain(*o.setLevelDbfs, result.outputRms)))
        return fail("The input is too faint to be brought to " + o.setLevelWritten + " dBFS.");
    row.rms = result.outputRms;

    // The summed bands into the scratch file, then the measures.
    const uint64_t length = scan.frameCount;
    const std::vector<unsigned char> measures = result_bytes(result);
    const std::string scratchFailure = "The scratch file for the passes failed.";
    if (!scratch.reserve(scratch_folder_for(request.output.c_str()), 4 * length + measures.size(),
                         row.offset))
        return fail(scratchFailure);
    const OutputRamp ramp{OutputRamp::samples_for(o.rampMs, scan.sampleRate), length};
    const uint64_t block = 65536;
    std::vector<float> samples(static_cast<size_t>(std::min(block, length)));
    double peak = 0.0;
    for (uint64_t start = 0; start < length; start += block) {
        const uint64_t count = std::min(block, length - start);
        if (!simulation.read_output(start, count, samples.data()) ||
            !scratch.write(row.offset + 4 * start, samples.data(), 4 * count))
            return fail(scratchFailure);
        peak = ramped_peak(samples.data(), start, count, ramp, peak);
    }
    if (!scratch.write(row.offset + 4 * length, measures.data(), measures.size()))
        return fail(scratchFailure);
    row.peak = peak;
    outcome.ok = true;
    return row;
}

JobOutcome write_measured_steps(const JobRequest &request, const MeasuredRow &row,
                                const LevelScratch &scratch, double gain)
{
    JobOutcome outcome = row.outcome;
    const SimOptions &o = request.options;
    const auto fail = [&](const std::string &message) {
        outcome.ok = false;
        outcome.error = message;
        return outcome;
    };
    InputScan scan;
    scan.sampleRate = row.sampleRate;
    scan.channelCount = row.channels;
    scan.frameCount = row.frames;
    sim::SimPlan plan;
    OutputChoice output;
    std::string problem = output_choice(o, request.output, output);
    if (problem.empty())
        plan_job(request, scan, plan, problem);
    if (!problem.empty())
        return fail(problem);
    const uint64_t length = row.frames;
    std::vector<unsigned char> measures(result_byte_count(row.bands));
    sim::SimResult result;
    if (!scratch.read(row.offset + 4 * length, measures.data(), measures.size()) ||
        !result_from_bytes(measures, row.bands, result))
        return fail("The scratch file for the passes failed.");
    SimOutputLevel level;
    level.gain = gain;
    level.rule = "rms over the whole file (dBFS), one level for every row of the manifest";
    const ReportText report = [&](uint64_t clipped) {
        return report_json(o, plan, result,
                           job_facts(request, scan, level, clipped, outcome.inputSha256));
    };
    const OutputSource source = [&](uint64_t start, uint64_t count, float *samples) {
        return scratch.read(row.offset + 4 * start, samples, 4 * count);
    };
    const OutputRamp ramp{OutputRamp::samples_for(o.rampMs, row.sampleRate), length};
    WrittenLevels written;
    problem =
        write_output(request, output, source, row.sampleRate, length, gain, ramp, report, written);
    if (!problem.empty())
        return fail(problem);
    take_written(written, length, outcome);
    if (written.clipped > 0)
        outcome.warnings.push_back(clipping_warning(request.output, output, written.clipped));
    outcome.ok = true;
    return outcome;
}

}  // namespace

MeasuredRow measure_job(const JobRequest &request, LevelScratch &scratch)
{
    try {
        return measure_steps(request, scratch);
    } catch (const std::bad_alloc &) {
        MeasuredRow row;
        row.outcome.error = "Out of memory.";
        return row;
    }
}

JobOutcome write_measured_job(const JobRequest &request, const MeasuredRow &row,
                              const LevelScratch &scratch, double gain)
{
    try {
        return write_measured_steps(request, row, scratch, gain);
    } catch (const std::bad_alloc &) {
        JobOutcome outcome = row.outcome;
        outcome.ok = false;
        outcome.error = "Out of memory.";
        return outcome;
    }
}

JobOutcome run_job(const JobRequest &request)
{
    // Memory that runs out anywhere in the job ends it here, after every
    // object on the way has let go of its memory, its scratch files and
    // its temporary output.
    try {
        return run_job_steps(request);
    } catch (const std::bad_alloc &) {
        JobOutcome outcome;
        outcome.error = "Out of memory.";
        return outcome;
    }
}

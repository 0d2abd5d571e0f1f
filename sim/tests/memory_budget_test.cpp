// The process's memory budget as the simulations share it: stores that do
// not fit go to scratch files and threads that do not fit are not started,
// with the same bits either way; every byte comes back when a run's
// results go; memory that runs out in a run ends it with std::bad_alloc
// once its threads have ended.
#include "sim/bands.h"
#include "sim/memory_budget.h"
#include "sim/signal_store.h"
#include "sim/simulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 16000.0;

sim::SimPlan plan_of(uint32_t bands, uint32_t keptBands)
{
    sim::SimParameters p;
    p.analysisEdges = sim::band_edges(sim::Spacing::kGreenwood, bands, 100, 7000, 0.88);
    p.synthesisEdges = p.analysisEdges;
    p.keptBands = keptBands;
    sim::SimPlan plan;
    std::string problem;
    EXPECT_TRUE(sim::make_plan(p, kRate, 0.88, plan, problem)) << problem;
    return plan;
}

// Noise-like test signal of a recorded formula: two tones and a chirp.
std::vector<float> signal(size_t frames)
{
    std::vector<float> x(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        x[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) +
                                  0.2 * std::sin(2 * M_PI * 2500 * t) +
                                  0.1 * std::sin(2 * M_PI * (200 + 3000 * t) * t));
    }
    return x;
}

// Runs `simulation` over `input` and gives its summed bands.
std::vector<float> run(sim::Simulation &simulation, const sim::SimPlan &plan,
                       const sim::SimRunOptions &options, const std::vector<float> &input)
{
    size_t position = 0;
    const auto read = [&](float *samples, uint64_t count) {
        std::copy(input.begin() + static_cast<ptrdiff_t>(position),
                  input.begin() + static_cast<ptrdiff_t>(position + count), samples);
        position += count;
        return true;
    };
    std::string problem;
    EXPECT_TRUE(simulation.run(plan, options, input.size(), read, problem)) << problem;
    std::vector<float> output(input.size());
    EXPECT_TRUE(simulation.read_output(0, output.size(), output.data()));
    return output;
}

TEST(MemoryBudget, WaitsOnlyForWhatOthersHold)
{
    sim::MemoryBudget budget(100);
    EXPECT_TRUE(budget.try_take(60));
    EXPECT_FALSE(budget.try_take(50));
    EXPECT_TRUE(budget.try_take(40));
    budget.give_back(40);
    // More than the whole budget waits for the 60 held, then is given it.
    std::atomic<bool> taken{false};
    std::thread taker([&] {
        budget.take(200);
        taken = true;
    });
    const bool early = taken.load();
    budget.give_back(60);
    taker.join();
    EXPECT_FALSE(early);
    EXPECT_TRUE(taken);
    EXPECT_EQ(budget.held(), 200u);
    budget.give_back(200);
    EXPECT_EQ(budget.held(), 0u);
}

// One run alone in budgets of every size: what does not fit is done
// without, the bits stay, and every byte comes back with the results.
TEST(MemoryBudget, ARunTakesWhatFitsAndGivesItBack)
{
    const sim::SimPlan plan = plan_of(6, 2);
    const std::vector<float> input = signal(20000);
    sim::SimRunOptions options;
    options.threads = 4;
    options.blockFrames = 1024;
    options.scratchFolder = ::testing::TempDir();
    options.threadReserve = 0;
    // What a run holds while its results live: its stores (in memory) and
    // one thread's buffers (for the caller's reads); measured in a roomy
    // budget and in one with no room at all.
    std::vector<float> reference;
    uint64_t stores = 0;
    uint64_t thread = 0;
    for (const uint64_t bytes : {uint64_t(1) << 30, uint64_t(1)}) {
        sim::MemoryBudget budget(bytes);
        options.budget = &budget;
        {
            sim::Simulation simulation;
            const std::vector<float> output = run(simulation, plan, options, input);
            if (reference.empty())
                reference = output;
            EXPECT_EQ(output, reference);
            EXPECT_EQ(simulation.result().inMemory, bytes > 1);
            // A run alone is given its first thread whatever the budget.
            EXPECT_EQ(simulation.result().threads, bytes > 1 ? 4u : 1u);
            (bytes > 1 ? stores : thread) = budget.held();
        }
        EXPECT_EQ(budget.held(), 0u);
    }
    ASSERT_GT(thread, 0u);
    ASSERT_GT(stores, thread);
    stores -= thread;

    // The threads are taken before the stores, and the stores leave the
    // reserve for other runs' threads.
    const struct {
        uint64_t bytes;
        uint64_t reserve;
        bool inMemory;
        uint32_t threads;
    } cases[] = {
        {stores + 4 * thread, 0, true, 4},  {stores + 4 * thread - 1, 0, false, 4},
        {stores + 4 * thread, 1, false, 4}, {stores + 5 * thread, thread, true, 4},
        {3 * thread, 0, false, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        sim::MemoryBudget budget(c.bytes);
        options.budget = &budget;
        options.threadReserve = c.reserve;
        {
            sim::Simulation simulation;
            EXPECT_EQ(run(simulation, plan, options, input), reference);
            EXPECT_EQ(simulation.result().inMemory, c.inMemory);
            EXPECT_EQ(simulation.result().threads, c.threads);
        }
        EXPECT_EQ(budget.held(), 0u);
    }
}

// A budget that holds part of the stores keeps each plane's first samples
// in memory and the rest in a file, the border inside a block of the
// passes: the same bits as wholly in memory.
TEST(MemoryBudget, StoresPartlyInMemory)
{
    const sim::SimPlan plan = plan_of(8, 3);
    const std::vector<float> input = signal(300000);
    sim::SimRunOptions options;
    options.threads = 1;  // eight bands in one group: 9.6 MB of planes
    options.blockFrames = 1000;
    options.scratchFolder = ::testing::TempDir();
    options.threadReserve = 0;
    sim::MemoryBudget budget(uint64_t(1) << 30);
    options.budget = &budget;
    sim::Simulation whole;
    const std::vector<float> reference = run(whole, plan, options, input);
    ASSERT_TRUE(whole.result().inMemory);
    const uint64_t held = budget.held();
    whole = sim::Simulation();
    options.memoryBudget = 0;
    uint64_t thread = 0;
    {
        sim::Simulation none;
        EXPECT_EQ(run(none, plan, options, input), reference);
        thread = budget.held();
    }
    for (const uint64_t part : {held / 3, held / 2, held - thread - (uint64_t(2) << 20)}) {
        SCOPED_TRACE(part);
        options.memoryBudget = part;
        sim::Simulation simulation;
        EXPECT_EQ(run(simulation, plan, options, input), reference);
        EXPECT_FALSE(simulation.result().inMemory);
        // One thread's buffers and some of the stores, at most `part`.
        EXPECT_GT(budget.held(), thread);
        EXPECT_LE(budget.held(), thread + part);
    }
    EXPECT_EQ(budget.held(), 0u);
}

// Two runs at once share the budget: the second finds the first's stores
// held and keeps its own in scratch files.
TEST(MemoryBudget, RunsAtOnceShareIt)
{
    const sim::SimPlan plan = plan_of(4, 0);
    const std::vector<float> input = signal(30000);
    sim::SimRunOptions options;
    options.scratchFolder = ::testing::TempDir();
    options.threadReserve = 0;
    sim::MemoryBudget probe(uint64_t(1) << 30);
    options.budget = &probe;
    sim::Simulation alone;
    const std::vector<float> reference = run(alone, plan, options, input);
    const uint64_t one = probe.held();

    sim::MemoryBudget shared(2 * one - 1);
    options.budget = &shared;
    sim::Simulation first;
    sim::Simulation second;
    EXPECT_EQ(run(first, plan, options, input), reference);
    EXPECT_EQ(run(second, plan, options, input), reference);
    EXPECT_TRUE(first.result().inMemory);
    EXPECT_FALSE(second.result().inMemory);
    first = sim::Simulation();
    second = sim::Simulation();
    EXPECT_EQ(shared.held(), 0u);
}

// Memory that runs out while the input is read (the caller's callback
// throws) ends the run with std::bad_alloc after its page-giving threads
// have ended, and gives the budget back.
TEST(MemoryBudget, MemoryThatRunsOutEndsTheRunWithItsThreads)
{
    const sim::SimPlan plan = plan_of(8, 0);
    sim::MemoryBudget budget(uint64_t(1) << 30);
    sim::SimRunOptions options;
    options.threads = 6;
    options.blockFrames = 256;
    options.budget = &budget;
    options.scratchFolder = ::testing::TempDir();
    for (const uint64_t memoryBudget : {uint64_t(1) << 30, uint64_t(0)}) {
        options.memoryBudget = memoryBudget;
        uint64_t calls = 0;
        const auto read = [&](float *samples, uint64_t count) -> bool {
            if (++calls == 3)
                throw std::bad_alloc();
            std::fill(samples, samples + count, 0.25f);
            return true;
        };
        std::string problem;
        {
            sim::Simulation simulation;
            EXPECT_THROW(simulation.run(plan, options, 4096, read, problem), std::bad_alloc);
        }
        EXPECT_EQ(budget.held(), 0u);
    }
}

}  // namespace

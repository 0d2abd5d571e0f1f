// Which of the instruction sets the project's kernels are built for this
// processor runs: the one probe behind both the engine's band kernels and
// the research simulation's group kernels, each of which maps the answer
// onto the paths it has.
//
// Everything here is inline, so the probe is compiled into each file that
// asks; a file built for a wider set (-mavx2, -mavx512f) must not include
// it, or the linker could keep that file's copy and run wide instructions on
// a processor that lacks them.
#ifndef CPU_INSTRUCTION_SETS_H
#define CPU_INSTRUCTION_SETS_H

#if defined(__AVX2__) || defined(__AVX512F__)
#error "the processor probe is for files built for the baseline instruction set"
#endif

namespace cpu {

// In order: each set's processors run every set before it.
enum class InstructionSet { kPortable, kSse2, kAvx2, kAvx512 };

// The widest set this processor runs: SSE2 at least on x86-64, the portable
// code elsewhere.
inline InstructionSet widest_instruction_set()
{
#if defined(__x86_64__)
    // libgcc's probe also checks that the operating system saves the 256-bit
    // and 512-bit registers before it reports AVX2 and AVX-512; it is set up
    // here too, for a caller that runs before the program's constructors.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return InstructionSet::kAvx512;
    if (__builtin_cpu_supports("avx2"))
        return InstructionSet::kAvx2;
    return InstructionSet::kSse2;
#else
    return InstructionSet::kPortable;
#endif
}

// Whether code built for `set` runs here.
inline bool runs_here(InstructionSet set)
{
    return set <= widest_instruction_set();
}

}  // namespace cpu

#endif

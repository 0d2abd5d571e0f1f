/*
 * Cuts whole signals into blocks, passes each with its notes through the format's process_block(),
 * and joins the results.
 */
#include "format_hosts.h"

#include <algorithm>

namespace format_hosts {

std::vector<Signal> Host::run_sizes(const std::vector<Signal> &inputs,
                                    const std::vector<uint32_t> &sizes,
                                    const std::function<void(uint64_t)> &beforeBlock)
{
    const size_t frames = inputs[0].size();
    std::vector<Signal> outputs(2, Signal(frames));
    size_t k = 0;
    size_t note = 0;
    for (size_t done = 0; done < frames; ++k) {
        // Sizes repeat in turn, none above maxBlock_, the buffers' length; the last block is cut
        // to fit: 1000 frames at {300} end with 100.
        const uint32_t n = uint32_t(std::min<size_t>(sizes[k % sizes.size()], frames - done));
        if (beforeBlock)
            beforeBlock(done);
        // Offsets count from the block's start: frame 650 in the block at 600 goes in at 50.
        for (; note < notes_.size() && notes_[note].frame < done + n; ++note)
            add_midi(uint32_t(notes_[note].frame - done), notes_[note].bytes);
        for (unsigned ch = 0; ch < 3; ++ch)
            std::copy_n(inputs[ch].begin() + long(done), n, in_[ch].begin());
        process_block(n);
        for (unsigned ch = 0; ch < 2; ++ch)
            std::copy_n(out_[ch].begin(), n, outputs[ch].begin() + long(done));
        done += n;
    }
    return outputs;
}

}  // namespace format_hosts

// vocoder-bands: prints, and with -o draws, the band layout that the vocoder
// uses for a band count, filters per band, formant shift and sample rate.
// Results on standard output, errors on standard error.
#include "band_layout.h"
#include "band_report.h"
#include "bands_command_line.h"

#include "audio_out/output_target.h"
#include "run/settings.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const BandsParseOutcome outcome = parse_bands_command_line(argc, argv);
    if (!outcome.haveSettings)
        return outcome.exitStatus;
    const BandsSettings &s = outcome.settings;

    const BandLayout layout = make_band_layout(s.bandCount, s.filtersPerBand, s.sampleRate,
                                               static_cast<float>(s.formantShift));
    print_band_layout(stdout, layout);

    if (s.svgPath != nullptr) {
        // By the output's rules: a temporary file renamed over the target
        // when whole, so a failed write leaves an existing drawing as it was.
        const std::string svg = band_plot_svg(layout);
        OutputTarget target;
        const bool written =
            target.open(s.svgPath) &&
            (std::fwrite(svg.data(), 1, svg.size(), target.stream()) == svg.size() ||
             target.fail()) &&
            target.finish();
        if (!written) {
            std::fprintf(stderr, "Error: Could not write the drawing to \"%s\".\n", s.svgPath);
            return kExitFailure;
        }
    }
    return kExitSuccess;
}

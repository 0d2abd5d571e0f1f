// make_bundle_turtle DIR BINARY: writes manifest.ttl and vocoder.ttl of the
// LV2 bundle into DIR, the control ports taken from the plugin's own table of
// ranges and defaults so that the description and the code cannot disagree.
#include "vocoder_plugin.h"

#include <cstdio>
#include <string>

namespace {

using namespace vocoder_plugin;

struct ControlText {
    const char *name;
    const char *unit;  // units: term, or null
    bool integer;
    const char *comment;
};

const ControlText kControlTexts[kControlCount] = {
    {"Bands", nullptr, true,
     "Number of bands, laid out geometrically from 80 Hz. A change crossfades to a new filter "
     "bank whose envelopes build up over the attack time."},
    {"Filters per band", nullptr, true,
     "Second-order sections in each band's cascade: more is steeper. A change crossfades like a "
     "change of bands."},
    {"Attack", "s", false, "Rise time of the envelope followers."},
    {"Release", "s", false, "Fall time of the envelope followers."},
    {"Formant shift", "coef", false,
     "Ratio by which the carrier bands' centre frequencies are moved against the modulator's."},
    {"Noise", nullptr, false, "Amount of noise for unvoiced sounds; 0 is the plain vocoder."},
    {"Mix", nullptr, false, "1 is the vocoded signal only, 0 the carrier only."},
    {"Output gain", "db", false,
     "Gain on the vocoded signal. The raw vocoded signal is far quieter than the carrier; the "
     "default brings speech over a saw chord to a peak near -7 dBFS."},
};

struct Variant {
    const char *uri;
    const char *name;
    unsigned channels;
};

void write_audio_port(std::FILE *f, unsigned index, bool input, const char *symbol,
                      const char *name, bool sideChain)
{
    std::fprintf(f,
                 "    lv2:port [\n        a lv2:AudioPort , lv2:%sPort ;\n        lv2:index %u ;\n"
                 "        lv2:symbol \"%s\" ;\n        lv2:name \"%s\" ;\n",
                 input ? "Input" : "Output", index, symbol, name);
    if (sideChain)
        std::fputs("        lv2:portProperty lv2:isSideChain ;\n", f);
    std::fputs("    ] ;\n", f);
}

void write_plugin(std::FILE *f, const Variant &v)
{
    std::fprintf(f,
                 "<%s>\n    a lv2:Plugin , lv2:SpectralPlugin ;\n    doap:name \"%s\" ;\n"
                 "    rdfs:comment \"Channel vocoder: the modulator's band envelopes shape the "
                 "carrier's bands.\" ;\n"
                 "    lv2:optionalFeature lv2:hardRTCapable ;\n",
                 v.uri, v.name);
    unsigned index = 0;
    if (v.channels == 2) {
        write_audio_port(f, index++, true, "carrier_left", "Carrier left", false);
        write_audio_port(f, index++, true, "carrier_right", "Carrier right", false);
    } else {
        write_audio_port(f, index++, true, "carrier", "Carrier", false);
    }
    write_audio_port(f, index++, true, "modulator", "Modulator", true);
    if (v.channels == 2) {
        write_audio_port(f, index++, false, "out_left", "Output left", false);
        write_audio_port(f, index++, false, "out_right", "Output right", false);
    } else {
        write_audio_port(f, index++, false, "out", "Output", false);
    }
    for (unsigned c = 0; c < kControlCount; ++c) {
        const ControlRange &r = kControlRanges[c];
        const ControlText &t = kControlTexts[c];
        std::fprintf(f,
                     "    lv2:port [\n        a lv2:ControlPort , lv2:InputPort ;\n"
                     "        lv2:index %u ;\n        lv2:symbol \"%s\" ;\n"
                     "        lv2:name \"%s\" ;\n        rdfs:comment \"%s\" ;\n"
                     "        lv2:default %.9g ;\n        lv2:minimum %.9g ;\n"
                     "        lv2:maximum %.9g ;\n",
                     index++, r.symbol, t.name, t.comment, double(r.defaultValue),
                     double(r.minimum), double(r.maximum));
        if (t.integer)
            std::fputs("        lv2:portProperty lv2:integer ;\n", f);
        if (t.unit != nullptr)
            std::fprintf(f, "        units:unit units:%s ;\n", t.unit);
        std::fprintf(f, "    ]%s\n", c + 1 < kControlCount ? " ;" : " .\n");
    }
}

const char kPrefixes[] = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: make_bundle_turtle DIR BINARY\n", stderr);
        return 1;
    }
    const std::string dir = argv[1];
    const Variant variants[] = {{VOCODER_LV2_URI, "Vocoder", 2},
                                {VOCODER_LV2_MONO_URI, "Vocoder (mono)", 1}};

    std::FILE *manifest = std::fopen((dir + "/manifest.ttl").c_str(), "w");
    std::FILE *plugins = std::fopen((dir + "/vocoder.ttl").c_str(), "w");
    if (manifest == nullptr || plugins == nullptr) {
        std::fprintf(stderr, "make_bundle_turtle: cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::fputs(kPrefixes, manifest);
    std::fputs(kPrefixes, plugins);
    for (const Variant &v : variants) {
        std::fprintf(manifest,
                     "<%s>\n    a lv2:Plugin ;\n    lv2:binary <%s> ;\n"
                     "    rdfs:seeAlso <vocoder.ttl> .\n\n",
                     v.uri, argv[2]);
        write_plugin(plugins, v);
    }
    const bool closed = std::fclose(manifest) == 0;
    return closed && std::fclose(plugins) == 0 ? 0 : 1;
}

// make_bundle_turtle DIR BINARY [UI_BINARY]: writes manifest.ttl, vocoder.ttl
// and presets.ttl of the LV2 bundle into DIR, the control ports taken from
// the plugin's ports, which it reads from the option rows, so that the
// description and the code cannot disagree.  With UI_BINARY both plugins
// name the face in it (an X11 UI) in the manifest.
#include "lv2_band_levels.h"
#include "plugin_presets.h"
#include "vocoder_plugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace vocoder_plugin;

struct Variant {
    const char *uri;
    const char *name;
    // 2 writes left and right ports for carrier and output, any other value one of each; it has to
    // agree with what channels_of returns for the same URI.
    unsigned channels;
};

// The shortest decimal that reads back as the same float: 0.03, not
// 0.0299999993.
std::string float_text(float value)
{
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    // 80, not 8e+01: a number of one to five figures before the point is
    // written out.
    if (std::strchr(text, 'e') != nullptr && std::fabs(value) >= 1.0f && std::fabs(value) < 1e5f)
        for (int decimals = 0; decimals <= 9; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f", decimals, double(value));
            if (std::strtof(text, nullptr) == value)
                break;
        }
    return text;
}

// A preset's value as a decimal ("24.0"): a host reads a number without a
// point as an integer, which a float port does not take as it stands.
std::string decimal_text(float value)
{
    std::string text = float_text(value);
    // "24" becomes "24.0" and "0.03" stays. An exponent also counts, because Turtle reads a number
    // such as "2e+01" as a double and not as an integer; adding ".0" after it would break the
    // syntax.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Writes one port block and ends it with ';', which leaves the plugin's statement open. That holds
// because control ports follow the audio ports; the last of them writes the closing full stop.
void write_audio_port(std::FILE *f, unsigned index, bool input, const char *symbol,
                      const char *name, bool sideChain)
{
    std::fprintf(f,
                 "    lv2:port [\n        a lv2:AudioPort , lv2:%sPort ;\n        lv2:index %u ;\n"
                 "        lv2:symbol \"%s\" ;\n        lv2:name \"%s\" ;\n",
                 input ? "Input" : "Output", index, symbol, name);
    // Marks the port as a secondary input, so that a host can route it apart from the main signal;
    // write_plugin asks for it on the modulator alone.
    if (sideChain)
        std::fputs("        lv2:portProperty lv2:isSideChain ;\n", f);
    std::fputs("    ] ;\n", f);
}

// An enumeration's values with their labels.
void write_scale_points(std::FILE *f, const ControlRange &r)
{
    if (r.choices == nullptr)
        return;
    std::fputs("        lv2:portProperty lv2:enumeration ;\n", f);
    for (unsigned k = 0; r.choices[k] != nullptr; ++k)
        std::fprintf(f,
                     "        lv2:scalePoint [\n            rdfs:label \"%s\" ;\n"
                     "            rdf:value %u.0\n        ] ;\n",
                     r.choices[k], k);
}

// The note input, after every other port; a host that has no notes to give
// (lv2apply) may leave it unconnected.
void write_note_port(std::FILE *f, unsigned index)
{
    std::fprintf(f,
                 "    lv2:port [\n        a lv2:InputPort , atom:AtomPort ;\n"
                 "        atom:bufferType atom:Sequence ;\n"
                 "        atom:supports midi:MidiEvent ;\n"
                 "        lv2:portProperty lv2:connectionOptional ;\n"
                 "        lv2:index %u ;\n        lv2:symbol \"notes\" ;\n"
                 "        lv2:name \"Notes\" ;\n"
                 "        rdfs:comment \"MIDI notes for the built-in synth, heard as the carrier "
                 "when the carrier source is the synth.\" ;\n"
                 "    ] .\n\n",
                 index);
}

void write_plugin(std::FILE *f, const Variant &v)
{
    std::fprintf(
        f,
        "<%s>\n    a lv2:Plugin , lv2:SpectralPlugin , doap:Project ;\n    doap:name \"%s\" ;\n"
        "    doap:license <%s> ;\n"
        "    doap:maintainer [\n        a foaf:Person ;\n        foaf:name \"%s\" ;\n"
        "    ] ;\n"
        "    lv2:minorVersion %d ;\n    lv2:microVersion %d ;\n"
        "    rdfs:comment \"Channel vocoder: the modulator's band envelopes shape the "
        "carrier's bands.\" ;\n"
        "    lv2:optionalFeature lv2:hardRTCapable , urid:map ;\n",
        v.uri, v.name, VOCODER_LV2_LICENSE, VOCODER_LV2_MAINTAINER, VOCODER_LV2_MINOR_VERSION,
        VOCODER_LV2_MICRO_VERSION);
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
        std::fprintf(f,
                     "    lv2:port [\n        a lv2:ControlPort , lv2:%sPort ;\n"
                     "        lv2:index %u ;\n        lv2:symbol \"%s\" ;\n"
                     "        lv2:name \"%s\" ;\n        rdfs:comment \"%s\" ;\n",
                     r.output ? "Output" : "Input", index++, r.symbol, r.label, r.description);
        if (!r.output)
            std::fprintf(f, "        lv2:default %s ;\n", float_text(r.defaultValue).c_str());
        std::fprintf(f, "        lv2:minimum %s ;\n        lv2:maximum %s ;\n",
                     float_text(r.minimum).c_str(), float_text(r.maximum).c_str());
        write_scale_points(f, r);
        if (r.scale == PortScale::kInteger)
            std::fputs("        lv2:portProperty lv2:integer ;\n", f);
        if (r.scale == PortScale::kToggle)
            std::fputs("        lv2:portProperty lv2:toggled ;\n", f);
        if (r.scale == PortScale::kLogarithmic)
            std::fputs("        lv2:portProperty pprops:logarithmic ;\n", f);
        if (r.unit != nullptr)
            std::fprintf(f, "        units:unit units:%s ;\n", r.unit);
        if (r.countLabel != nullptr)
            std::fprintf(f,
                         "        units:unit [\n            a units:Unit ;\n"
                         "            rdfs:label \"%s\" ;\n            units:symbol \"%s\" ;\n"
                         "            units:render \"%%.0f %s\" ;\n        ] ;\n",
                         r.countLabel, r.countLabel, r.countLabel);
        std::fputs("    ] ;\n", f);
    }
    write_note_port(f, index);
}

void write_preset(std::FILE *f, const Variant &v, const Preset &p)
{
    std::fprintf(f,
                 "<%s#%s>\n    a pset:Preset ;\n    lv2:appliesTo <%s> ;\n"
                 "    rdfs:label \"%s\" ;\n    rdfs:comment \"%s\" ;\n",
                 v.uri, p.fragment, v.uri, p.label, p.comment);
    unsigned last = 0;
    for (unsigned c = 0; c < kControlCount; ++c)
        if (!kControlRanges[c].output)
            last = c;
    for (unsigned c = 0; c <= last; ++c)
        if (!kControlRanges[c].output)
            std::fprintf(
                f, "    lv2:port [\n        lv2:symbol \"%s\" ;\n        pset:value %s\n    ]%s\n",
                kControlRanges[c].symbol, decimal_text(p.values[c]).c_str(),
                c < last ? " ;" : " .\n");
}

const char kPrefixes[] = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                         "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                         "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                         "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                         "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                         "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                         "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The face: embedded in the host's window where it gives one, else a window
// of its own; the band levels through instance and data access where the
// host gives them.
void write_ui(std::FILE *f, const char *binary)
{
    std::fprintf(f,
                 "<%s>\n    a ui:X11UI ;\n    ui:binary <%s> ;\n"
                 "    lv2:optionalFeature ui:parent , ui:touch ,\n"
                 "        <http://lv2plug.in/ns/ext/instance-access> ,\n"
                 "        <http://lv2plug.in/ns/ext/data-access> ;\n"
                 "    lv2:extensionData ui:idleInterface , ui:showInterface .\n\n",
                 VOCODER_LV2_UI_URI, binary);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fputs("usage: make_bundle_turtle DIR BINARY [UI_BINARY]\n", stderr);
        return 1;
    }
    const std::string dir = argv[1];
    const Variant variants[] = {{VOCODER_LV2_URI, VOCODER_LV2_NAME, 2},
                                {VOCODER_LV2_MONO_URI, VOCODER_LV2_NAME " (mono)", 1}};

    std::FILE *manifest = std::fopen((dir + "/manifest.ttl").c_str(), "w");
    std::FILE *plugins = std::fopen((dir + "/vocoder.ttl").c_str(), "w");
    std::FILE *presets = std::fopen((dir + "/presets.ttl").c_str(), "w");
    if (manifest == nullptr || plugins == nullptr || presets == nullptr) {
        std::fprintf(stderr, "make_bundle_turtle: cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::fputs(kPrefixes, manifest);
    std::fputs(kPrefixes, plugins);
    std::fputs(kPrefixes, presets);
    const char *uiBinary = argc == 4 ? argv[3] : nullptr;
    if (uiBinary != nullptr)
        write_ui(manifest, uiBinary);
    for (const Variant &v : variants) {
        std::fprintf(manifest, "<%s>\n    a lv2:Plugin ;\n    lv2:binary <%s> ;\n", v.uri, argv[2]);
        if (uiBinary != nullptr)
            std::fprintf(manifest, "    ui:ui <%s> ;\n", VOCODER_LV2_UI_URI);
        std::fputs("    rdfs:seeAlso <vocoder.ttl> .\n\n", manifest);
        write_plugin(plugins, v);
        for (const Preset &p : kPresets) {
            std::fprintf(manifest,
                         "<%s#%s>\n    a pset:Preset ;\n    lv2:appliesTo <%s> ;\n"
                         "    rdfs:seeAlso <presets.ttl> .\n\n",
                         v.uri, p.fragment, v.uri);
            write_preset(presets, v, p);
        }
    }
    bool closed = std::fclose(manifest) == 0;
    closed = std::fclose(plugins) == 0 && closed;
    return std::fclose(presets) == 0 && closed ? 0 : 1;
}

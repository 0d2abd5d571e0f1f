/* The plugin of another package, for the install test: its bundle folder is
 * called vocoder.lv2 and its files manifest.ttl and vocoder.ttl, as ours
 * once were, but its URI is its own.  One audio input copied to one output. */
#include <lv2/core/lv2.h>

#include <stdlib.h>
#include <string.h>

#define OTHER_URI "http://other.invalid/lv2/vocoder"

typedef struct {
    const float *in;
    float *out;
} Copy;

static LV2_Handle instantiate(const LV2_Descriptor *descriptor, double rate, const char *bundle,
                              const LV2_Feature *const *features)
{
    (void)descriptor;
    (void)rate;
    (void)bundle;
    (void)features;
    return calloc(1, sizeof(Copy));
}

static void connect_port(LV2_Handle instance, uint32_t port, void *data)
{
    Copy *copy = (Copy *)instance;
    if (port == 0)
        copy->in = (const float *)data;
    else if (port == 1)
        copy->out = (float *)data;
}

static void run(LV2_Handle instance, uint32_t frames)
{
    Copy *copy = (Copy *)instance;
    memmove(copy->out, copy->in, frames * sizeof(float));
}

static void cleanup(LV2_Handle instance)
{
    free(instance);
}

static const LV2_Descriptor kDescriptor = {
    OTHER_URI, instantiate, connect_port, NULL, run, NULL, cleanup, NULL,
};

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : NULL;
}

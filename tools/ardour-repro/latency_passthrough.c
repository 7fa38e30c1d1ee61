/* A minimal LV2 plug-in for telling Ardour's faults from ours: a stereo pass-through that reports
 * a latency (by default 3176 samples, what our plug-in reports with a pedal attached, well above
 * Ardour's 1024-sample block; set by the "latency_samples" control, up to 8192) through the
 * standard latency output port and delays the signal by that much through a ring (the "delay"
 * switch turns both off: latency 0). The "paced" URI also sleeps in run() while the host
 * freewheels (lv2:freeWheeling port), for as long as the block would play in real time, as our
 * offline pacing does in an Ardour export. No JUCE, no pedal, no threads. Ardour 7.3's headless
 * tool aborts with it (and with no plug-in at all) about as often as with our LV2: see
 * docs/engineering.md, "Real hosts".
 *
 * Built and used by scripts/ardour-export-repro.sh:
 *   gcc -std=c99 -O2 -Wall -shared -fPIC -o latency_passthrough.so latency_passthrough.c -lm
 * (the bundle is this folder's manifest.ttl and plugin.ttl next to the .so). */
#define _DEFAULT_SOURCE
#include <lv2/core/lv2.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define URI_PLAIN "urn:vellicor-repro:latency-passthrough"
#define URI_PACED "urn:vellicor-repro:latency-passthrough-paced"
#define LATENCY_DEFAULT 3176
#define RING 8192

enum
{
    IN_L,
    IN_R,
    OUT_L,
    OUT_R,
    LATENCY_OUT,
    DELAY_ON,
    FREEWHEEL,
    LATENCY_SAMPLES,
    PORT_COUNT
};

typedef struct
{
    double rate;
    int paced;
    const float* in[2];
    float* out[2];
    float* latency;
    const float* delay_on;
    const float* freewheel;
    const float* latency_samples;
    float ring[2][RING];
    uint32_t pos;
} Plugin;

static LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char* path,
                              const LV2_Feature* const* features)
{
    (void)path;
    (void)features;
    Plugin* p = calloc(1, sizeof(Plugin));
    if (p)
    {
        p->rate = rate;
        p->paced = strcmp(d->URI, URI_PACED) == 0;
    }
    return p;
}

static void connect_port(LV2_Handle h, uint32_t port, void* data)
{
    Plugin* p = h;
    switch (port)
    {
        case IN_L:
        case IN_R:
            p->in[port - IN_L] = data;
            break;
        case OUT_L:
        case OUT_R:
            p->out[port - OUT_L] = data;
            break;
        case LATENCY_OUT:
            p->latency = data;
            break;
        case DELAY_ON:
            p->delay_on = data;
            break;
        case FREEWHEEL:
            p->freewheel = data;
            break;
        case LATENCY_SAMPLES:
            p->latency_samples = data;
            break;
        default:
            break;
    }
}

static void activate(LV2_Handle h)
{
    Plugin* p = h;
    memset(p->ring, 0, sizeof p->ring);
    p->pos = 0;
}

static void run(LV2_Handle h, uint32_t n)
{
    Plugin* p = h;
    int delay = !p->delay_on || *p->delay_on > 0.5f;
    uint32_t amount = LATENCY_DEFAULT;
    if (p->latency_samples && *p->latency_samples >= 1.0f && *p->latency_samples <= RING)
        amount = (uint32_t)*p->latency_samples;
    if (!delay)
        amount = 0;
    if (p->latency)
        *p->latency = (float)amount;
    if (p->pos >= amount)
        p->pos = 0;
    uint32_t pos = p->pos;
    for (int c = 0; c < 2; ++c)
    {
        pos = p->pos;
        for (uint32_t i = 0; i < n; ++i)
        {
            float x = p->in[c][i]; /* read first: the host may process in place */
            if (amount > 0)
            {
                p->out[c][i] = p->ring[c][pos];
                p->ring[c][pos] = x;
                if (++pos == amount)
                    pos = 0;
            }
            else
            {
                p->out[c][i] = x;
            }
        }
    }
    p->pos = pos;
    if (p->paced && p->freewheel && *p->freewheel > 0.5f && n > 0)
        usleep((useconds_t)(n * 1e6 / p->rate));
}

static void cleanup(LV2_Handle h)
{
    free(h);
}

static const LV2_Descriptor plain = {URI_PLAIN, instantiate, connect_port, activate, run, NULL, cleanup, NULL};
static const LV2_Descriptor paced = {URI_PACED, instantiate, connect_port, activate, run, NULL, cleanup, NULL};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &plain : index == 1 ? &paced : NULL;
}

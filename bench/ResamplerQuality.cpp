// The quality of the stream's two resampling kernels beside established resamplers, all measured
// by one harness: a tone at f read at a ratio of 1 + 2e-5 (the fraction sweeps every phase twice
// in the measured stretch), its output fitted to the ideal tone of unit gain, and the error
// against it. Prints one table (markdown) and exits 0.
//
//   build/bench/vellicor_resampler_quality [rate]      (rate in Hz, default 48000)
//
// gain: mean gain at the tone over all phases (the fitted amplitude); worst: the error's largest
// amplitude over any window of 960 outputs (a phase range of 0.02), relative to the tone; SNR: the
// tone against the error over the whole uniform sweep; delay: input samples from a click to its
// peak at ratio 1; cost: nanoseconds per output sample and channel, two channels of noise read at
// 1.0001, the best of five runs, all methods in the same run.

#include "Utilities/ResamplingCircularAudioBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <samplerate.h>
#include <soxr.h>
#include <zita-resampler/vresampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** One resampler reading an input at `ratio` input samples per output sample. */
struct Resampler
{
    virtual ~Resampler() = default;
    /** Fills `outputs` frames of `channels` interleaved samples from `input` (interleaved, as long
        as needed); returns false if the method failed. */
    virtual bool run(const std::vector<float>& input, std::vector<float>& output, int channels, double ratio) = 0;
};

struct RingResampler : Resampler
{
    explicit RingResampler(ResamplingCircularAudioBuffer::Kernel k) : kernel(k) {}

    bool run(const std::vector<float>& input, std::vector<float>& output, int channels, double ratio) override
    {
        ResamplingCircularAudioBuffer ring(channels, 32768);
        ring.setKernel(kernel);
        ring.setTargetRatio(ratio);
        const auto frames = (int)(output.size() / (size_t)channels);
        const auto inputFrames = (int)(input.size() / (size_t)channels);
        std::vector<std::vector<float>> planarIn((size_t)channels, std::vector<float>(4096));
        std::vector<std::vector<float>> planarOut((size_t)channels, std::vector<float>(512));
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int ch = 0; ch < channels; ++ch)
        {
            in.push_back(planarIn[(size_t)ch].data());
            out.push_back(planarOut[(size_t)ch].data());
        }

        int written = 0;
        for (int done = 0; done < frames;)
        {
            while (ring.getFreeSpace() > 4096 && written + 4096 <= inputFrames)
            {
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < 4096; ++i)
                        planarIn[(size_t)ch][(size_t)i] = input[(size_t)((written + i) * channels + ch)];
                ring.writeBuffer(in.data(), channels, 4096, 0, true);
                written += 4096;
            }
            const auto n = std::min(512, frames - done);
            if (!ring.readBuffer(out.data(), channels, n, 0, true))
                return false;
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    output[(size_t)((done + i) * channels + ch)] = planarOut[(size_t)ch][(size_t)i];
            done += n;
        }
        return true;
    }

    ResamplingCircularAudioBuffer::Kernel kernel;
};

struct ZitaResampler : Resampler
{
    explicit ZitaResampler(unsigned int h) : hlen(h) {}

    bool run(const std::vector<float>& input, std::vector<float>& output, int channels, double ratio) override
    {
        VResampler resampler;
        // zita's ratio is output rate over input rate.
        if (resampler.setup(1.0 / ratio, (unsigned int)channels, hlen) != 0)
            return false;
        resampler.out_count = (unsigned int)(output.size() / (size_t)channels);
        resampler.out_data = output.data();
        resampler.inp_count = (unsigned int)(input.size() / (size_t)channels);
        resampler.inp_data = const_cast<float*>(input.data());
        resampler.process();
        return resampler.out_count == 0;
    }

    unsigned int hlen;
};

struct LibsamplerateResampler : Resampler
{
    explicit LibsamplerateResampler(int t) : type(t) {}

    bool run(const std::vector<float>& input, std::vector<float>& output, int channels, double ratio) override
    {
        int error = 0;
        auto* state = src_new(type, channels, &error);
        if (state == nullptr)
            return false;
        SRC_DATA data{};
        data.data_in = input.data();
        data.input_frames = (long)(input.size() / (size_t)channels);
        data.data_out = output.data();
        data.output_frames = (long)(output.size() / (size_t)channels);
        data.src_ratio = 1.0 / ratio;
        long produced = 0;
        // Blocks of 512 outputs, as a stream would ask for them.
        while (produced < (long)(output.size() / (size_t)channels) && error == 0)
        {
            data.output_frames = std::min(512L, (long)(output.size() / (size_t)channels) - produced);
            error = src_process(state, &data);
            data.data_in += data.input_frames_used * channels;
            data.input_frames -= data.input_frames_used;
            data.data_out += data.output_frames_gen * channels;
            produced += data.output_frames_gen;
            if (data.output_frames_gen == 0 && data.input_frames_used == 0)
                break;
        }
        src_delete(state);
        return error == 0 && produced == (long)(output.size() / (size_t)channels);
    }

    int type;
};

struct SoxrResampler : Resampler
{
    bool run(const std::vector<float>& input, std::vector<float>& output, int channels, double ratio) override
    {
        soxr_error_t error = nullptr;
        const auto quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
        // Variable rate: created for the largest input/output ratio it may be asked for.
        auto* soxr = soxr_create(2.0, 1.0, (unsigned int)channels, &error, nullptr, &quality, nullptr);
        if (soxr == nullptr || error != nullptr)
            return false;
        soxr_set_io_ratio(soxr, ratio, 0);
        const auto frames = output.size() / (size_t)channels;
        const auto inputFrames = input.size() / (size_t)channels;
        size_t produced = 0, used = 0;
        while (produced < frames && error == nullptr)
        {
            size_t idone = 0, odone = 0;
            const auto ilen = std::min<size_t>(512, inputFrames - used);
            error = soxr_process(soxr, input.data() + used * (size_t)channels, ilen, &idone,
                                 output.data() + produced * (size_t)channels, std::min<size_t>(512, frames - produced),
                                 &odone);
            used += idone;
            produced += odone;
            if (idone == 0 && odone == 0)
                break;
        }
        soxr_delete(soxr);
        return error == nullptr && produced == frames;
    }
};

struct Method
{
    const char* name;
    const char* macs; // multiply-adds per output sample and channel, by the method's design
    std::function<std::unique_ptr<Resampler>()> make;
};

struct Tone
{
    double gainDb = 0, worstDb = 0, snrDb = 0;
    bool ok = false;
};

constexpr double sweepRatio = 1.0 + 2e-5;
constexpr int warmUp = 8192;
constexpr int measured = 100000; // two sweeps of every phase at 2e-5
constexpr int window = 960;
constexpr double amplitude = 0.5;

Tone measureTone(Resampler& resampler, double frequency, double rate)
{
    const auto outputs = warmUp + measured;
    std::vector<float> input((size_t)(outputs * sweepRatio + 8192));
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = (float)(amplitude * std::sin(w * (double)n));
    std::vector<float> output((size_t)outputs);

    Tone tone;
    if (!resampler.run(input, output, 1, sweepRatio))
        return tone;

    // Least squares for y[k] = a cos(w r k) + b sin(w r k) over the measured stretch.
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    std::vector<double> c((size_t)measured), s((size_t)measured);
    for (int i = 0; i < measured; ++i)
    {
        const auto k = (double)(warmUp + i);
        c[(size_t)i] = std::cos(w * sweepRatio * k);
        s[(size_t)i] = std::sin(w * sweepRatio * k);
        const auto y = (double)output[(size_t)(warmUp + i)];
        cc += c[(size_t)i] * c[(size_t)i];
        ss += s[(size_t)i] * s[(size_t)i];
        cs += c[(size_t)i] * s[(size_t)i];
        yc += y * c[(size_t)i];
        ys += y * s[(size_t)i];
    }
    const auto det = cc * ss - cs * cs;
    const auto a = (yc * ss - ys * cs) / det;
    const auto b = (ys * cc - yc * cs) / det;
    const auto gain = std::sqrt(a * a + b * b) / amplitude;

    // The error against the ideal tone: the fitted phase at unit gain. The mean gain is the mean
    // of each window's own fitted amplitude (the gain at that phase), so that a phase that moves
    // with the fraction does not read as a loss of gain.
    double total = 0, worst = 0, windowSum = 0, gainSum = 0;
    double wcc = 0, wss = 0, wcs = 0, wyc = 0, wys = 0;
    int windows = 0;
    for (int i = 0; i < measured; ++i)
    {
        const auto y = (double)output[(size_t)(warmUp + i)];
        const auto ideal = (a * c[(size_t)i] + b * s[(size_t)i]) / gain;
        const auto e = y - ideal;
        total += e * e;
        windowSum += e * e;
        wcc += c[(size_t)i] * c[(size_t)i];
        wss += s[(size_t)i] * s[(size_t)i];
        wcs += c[(size_t)i] * s[(size_t)i];
        wyc += y * c[(size_t)i];
        wys += y * s[(size_t)i];
        if ((i + 1) % window == 0)
        {
            worst = std::max(worst, std::sqrt(2.0 * windowSum / window));
            const auto wdet = wcc * wss - wcs * wcs;
            const auto wa = (wyc * wss - wys * wcs) / wdet, wb = (wys * wcc - wyc * wcs) / wdet;
            gainSum += std::sqrt(wa * wa + wb * wb) / amplitude;
            ++windows;
            windowSum = wcc = wss = wcs = wyc = wys = 0;
        }
    }

    tone.gainDb = 20.0 * std::log10(gainSum / windows);
    tone.worstDb = 20.0 * std::log10(std::max(worst, 1e-12) / amplitude);
    tone.snrDb = 10.0 * std::log10((amplitude * amplitude / 2.0) / std::max(total / measured, 1e-30));
    tone.ok = true;
    return tone;
}

double measureDelay(Resampler& resampler)
{
    constexpr int clickAt = 4000;
    std::vector<float> input(16384, 0.0f);
    input[clickAt] = 1.0f;
    std::vector<float> output(8192);
    if (!resampler.run(input, output, 1, 1.0))
        return NAN;
    const auto peak = (int)(std::max_element(output.begin() + 1, output.end() - 1) - output.begin());
    // A parabola through the peak and its neighbours places it between samples.
    const auto l = output[(size_t)peak - 1], m = output[(size_t)peak], r = output[(size_t)peak + 1];
    const auto denominator = l - 2.0f * m + r;
    const auto offset = std::abs(denominator) > 1e-12f ? 0.5 * (l - r) / denominator : 0.0;
    return peak + offset - clickAt;
}

double measureCost(Resampler& resampler)
{
    constexpr int channels = 2, frames = 96000;
    juce::Random random(42);
    std::vector<float> input((size_t)((frames * 1.0001 + 8192) * channels));
    for (auto& x : input)
        x = random.nextFloat() * 2.0f - 1.0f;
    std::vector<float> output((size_t)(frames * channels));
    double best = 1e30;
    for (int pass = 0; pass < 5; ++pass)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!resampler.run(input, output, channels, 1.0001))
            return NAN;
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
    }
    return best * 1e9 / (frames * channels);
}
} // namespace

int main(int argc, char** argv)
{
    const auto rate = argc > 1 ? std::atof(argv[1]) : 48000.0;
    using Kernel = ResamplingCircularAudioBuffer::Kernel;
    const Method methods[] = {
        {"Vellicor Standard (5-point Lagrange)", "5", [] { return std::make_unique<RingResampler>(Kernel::standard); }},
        {"Vellicor High Quality (48-tap half-band, 16-tap reader of 1024 phases)", "40 + 16 shared",
         [] { return std::make_unique<RingResampler>(Kernel::highQuality); }},
        {"zita-resampler VResampler hlen 16", "32 + 64 shared", [] { return std::make_unique<ZitaResampler>(16u); }},
        {"zita-resampler VResampler hlen 32", "64 + 128 shared", [] { return std::make_unique<ZitaResampler>(32u); }},
        {"libsamplerate SRC_SINC_FASTEST", "~39",
         [] { return std::make_unique<LibsamplerateResampler>(SRC_SINC_FASTEST); }},
        {"libsamplerate SRC_SINC_MEDIUM_QUALITY", "~91",
         [] { return std::make_unique<LibsamplerateResampler>(SRC_SINC_MEDIUM_QUALITY); }},
        {"soxr variable rate (SOXR_HQ, SOXR_VR)", "-", [] { return std::make_unique<SoxrResampler>(); }},
    };
    const double frequencies[] = {1000, 5000, 10000, 15000, 18000, 20000};

    std::printf("Rate %.0f Hz, ratio 1 + 2e-5 (every phase), tone at -6 dBFS.\n\n", rate);
    std::printf("| method | mean gain at 1 / 5 / 10 / 15 / 18 / 20 kHz (dB) | worst error at 1 / 5 / 10 / 15 / 18 / 20 "
                "kHz (dB) | SNR at 1 / 5 / 10 / 15 / 18 / 20 kHz (dB) | MACs | cost (ns) | delay |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& method : methods)
    {
        std::string gains, worsts, snrs;
        for (const auto f : frequencies)
        {
            auto resampler = method.make();
            const auto tone = f < rate / 2 ? measureTone(*resampler, f, rate) : Tone{};
            char g[32], wo[32], sn[32];
            if (tone.ok)
            {
                std::snprintf(g, sizeof g, "%.3f", tone.gainDb);
                std::snprintf(wo, sizeof wo, "%.0f", tone.worstDb);
                std::snprintf(sn, sizeof sn, "%.0f", tone.snrDb);
            }
            else
            {
                std::snprintf(g, sizeof g, "-");
                std::snprintf(wo, sizeof wo, "-");
                std::snprintf(sn, sizeof sn, "-");
            }
            const auto sep = gains.empty() ? "" : " / ";
            gains += sep + std::string(g);
            worsts += sep + std::string(wo);
            snrs += sep + std::string(sn);
        }
        auto resampler = method.make();
        const auto delay = measureDelay(*resampler);
        const auto cost = measureCost(*resampler);
        std::printf("| %s | %s | %s | %s | %s | %.1f | %.2f |\n", method.name, gains.c_str(), worsts.c_str(),
                    snrs.c_str(), method.macs, cost, delay);
    }
    return 0;
}

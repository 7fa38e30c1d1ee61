// The far side of the host-in-the-loop test: two JACK clients around a plug-in instance that a
// real host (jalv) runs. The player feeds a deterministic signal into the plug-in; the recorder
// takes the plug-in's outputs and the player's signal in the same cycle, so the offset between
// them is the plug-in's true delay, with no graph feedback in the way.
//
//   vellicor_host_probe [--ports IN,OUT] [--latency N] <jack-client> aligned|silent|pedal|sine <seconds> [allowance]
//
// The instance's ports are <client>:audio_in_1/2 and audio_out_1/2 (an LV2 host's names); --ports
// names other prefixes (the Standalone app's in_, out_). --latency gives the latency the instance
// reports for a host that cannot publish it to JACK (the Standalone app, which logs it).
//
// aligned: the output must be the input delayed by exactly the latency the plug-in reports to
//          JACK (port latency of its outputs), sample for sample.
// silent:  the output must be silence while the input is not.
// pedal:   the input is a click every clickPeriod samples; through a fully wet (virtual) pedal,
//          which inverts the polarity, every click of the last three seconds must come back
//          (most negative sample below -0.5) at the reported latency less the allowance
//          (default 0), within one sample.
// sine:    the input is a 15 kHz sine at -6 dBFS; every window of 480 samples of the last three
//          seconds of the plug-in's left output is fitted with a sine near 15 kHz (its frequency
//          free by parts per million, its amplitude fixed), and the residual
//          (everything but the tone: the resampling's error, noise, distortion) is taken against
//          the fitted tone. Prints the mean and the worst window; the check holds when the mean
//          is at least `allowance` dB (default 90) below the tone.
// Prints what it measured; exits 0 when the check holds, 1 when it does not, 2 on setup errors and
// 3 when the check failed while JACK reported xruns (a loaded machine, not the plug-in: retry).

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
float signalAt(long long index, int channel)
{
    return (float)((index * 7919 + channel * 104729) % 997) / 997.0f - 0.5f;
}

constexpr long long clickPeriod = 12000;
constexpr double sineFrequency = 15000.0, sineAmplitude = 0.5;

float sineAt(long long index, double rate)
{
    // The phase from the index modulo one period of the rate, so that it stays exact for hours.
    const auto cycle = (double)(index % (long long)rate);
    return (float)(sineAmplitude * std::sin(2.0 * M_PI * sineFrequency * cycle / rate));
}

struct Player
{
    jack_client_t* client = nullptr;
    jack_port_t* out[2]{};
    double rate = 48000.0;
    long long position = 0;
    bool clicks = false;
    bool sine = false;

    static int process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Player*>(arg);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* buffer = static_cast<float*>(jack_port_get_buffer(self.out[ch], frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                buffer[i] = self.clicks ? ((self.position + i) % clickPeriod == 0 ? 1.0f : 0.0f)
                            : self.sine ? sineAt(self.position + i, self.rate)
                                        : signalAt(self.position + i, ch);
        }
        self.position += frames;
        return 0;
    }
};

struct Recorder
{
    jack_client_t* client = nullptr;
    jack_port_t* in[4]{}; // plug-in left, plug-in right, dry left, dry right
    std::vector<float> data[4];
    std::atomic<size_t> count{0};

    static int process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Recorder*>(arg);
        const auto start = self.count.load();
        const auto n = std::min<size_t>(frames, self.data[0].size() - start);
        for (int ch = 0; ch < 4; ++ch)
        {
            auto* buffer = static_cast<const float*>(jack_port_get_buffer(self.in[ch], frames));
            std::memcpy(self.data[ch].data() + start, buffer, n * sizeof(float));
        }
        self.count = start + n;
        return 0;
    }
};

std::atomic<int> xruns{0};

int onXrun(void*)
{
    ++xruns;
    return 0;
}

bool connect(jack_client_t* client, const std::string& from, const std::string& to)
{
    const auto result = jack_connect(client, from.c_str(), to.c_str());
    if (result != 0 && result != EEXIST)
    {
        std::fprintf(stderr, "cannot connect %s -> %s\n", from.c_str(), to.c_str());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    std::string inPrefix = "audio_in_", outPrefix = "audio_out_";
    long long givenLatency = -1;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg(argv[i]);
        if (arg == "--ports" && i + 1 < argc)
        {
            const std::string both(argv[++i]);
            const auto comma = both.find(',');
            if (comma == std::string::npos)
                return 2;
            inPrefix = both.substr(0, comma);
            outPrefix = both.substr(comma + 1);
        }
        else if (arg == "--latency" && i + 1 < argc)
            givenLatency = std::atoll(argv[++i]);
        else
            args.push_back(arg);
    }
    if (args.size() < 3)
    {
        std::fprintf(stderr, "usage: vellicor_host_probe [--ports IN,OUT] [--latency N] <plugin-client> "
                             "aligned|silent|pedal <seconds> [allowance]\n");
        return 2;
    }

    const std::string plugin(args[0]);
    const std::string mode(args[1]);
    const double seconds = std::atof(args[2].c_str());
    const long long allowance = args.size() > 3 ? std::atoll(args[3].c_str()) : 0;
    const auto pluginIn = plugin + ":" + inPrefix, pluginOut = plugin + ":" + outPrefix;

    Player player;
    player.clicks = mode == "pedal";
    player.sine = mode == "sine";
    Recorder recorder;
    player.client = jack_client_open("vellicor_probe_player", JackNoStartServer, nullptr);
    recorder.client = jack_client_open("vellicor_probe_recorder", JackNoStartServer, nullptr);
    if (player.client == nullptr || recorder.client == nullptr)
    {
        std::fprintf(stderr, "no JACK server\n");
        return 2;
    }

    const auto rate = jack_get_sample_rate(recorder.client);
    player.rate = (double)rate;
    for (auto& channel : recorder.data)
        channel.assign((size_t)(seconds * rate), 0.0f);

    const char* outNames[] = {"out_1", "out_2"};
    const char* inNames[] = {"plugin_1", "plugin_2", "dry_1", "dry_2"};
    for (int ch = 0; ch < 2; ++ch)
        player.out[ch] = jack_port_register(player.client, outNames[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (int ch = 0; ch < 4; ++ch)
        recorder.in[ch] = jack_port_register(recorder.client, inNames[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    jack_set_process_callback(player.client, Player::process, &player);
    jack_set_xrun_callback(player.client, onXrun, nullptr);
    jack_set_process_callback(recorder.client, Recorder::process, &recorder);
    if (jack_activate(player.client) != 0 || jack_activate(recorder.client) != 0)
        return 2;

    const auto p = std::string("vellicor_probe_player:");
    const auto r = std::string("vellicor_probe_recorder:");
    if (!connect(player.client, p + "out_1", pluginIn + "1") || !connect(player.client, p + "out_2", pluginIn + "2") ||
        !connect(player.client, pluginOut + "1", r + "plugin_1") ||
        !connect(player.client, pluginOut + "2", r + "plugin_2") || !connect(player.client, p + "out_1", r + "dry_1") ||
        !connect(player.client, p + "out_2", r + "dry_2"))
        return 2;

    while (recorder.count.load() < recorder.data[0].size())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    jack_recompute_total_latencies(player.client);
    // Hosts publish a plug-in's latency on its output ports; jalv does so as the playback
    // latency, others as capture latency. The probe's own ports add none, so the larger of the
    // two is what the plug-in reported.
    auto* outPort = jack_port_by_name(player.client, (pluginOut + "1").c_str());
    jack_latency_range_t capture{}, playback{};
    jack_port_get_latency_range(outPort, JackCaptureLatency, &capture);
    jack_port_get_latency_range(outPort, JackPlaybackLatency, &playback);
    const auto reported = givenLatency >= 0 ? givenLatency : (long long)std::max(capture.max, playback.max);

    jack_client_close(player.client);
    jack_client_close(recorder.client);

    // Skip the first half second: the plug-in fades in and the host may still be settling.
    const auto& dry = recorder.data[2];
    const size_t from = (size_t)rate / 2, to = dry.size();
    double inputEnergy = 0, outputPeak = 0;
    for (size_t i = from; i < to; ++i)
    {
        inputEnergy += dry[i] * dry[i];
        outputPeak =
            std::max(outputPeak, (double)std::max(std::fabs(recorder.data[0][i]), std::fabs(recorder.data[1][i])));
    }

    std::printf("reported latency: %lld samples, xruns: %d\n", reported, xruns.load());
    const auto failed = xruns.load() > 0 ? 3 : 1;

    if (inputEnergy == 0)
    {
        std::printf("FAIL: the input never reached the recorder\n");
        return 1;
    }

    if (mode == "silent")
    {
        std::printf("output peak after warm-up: %g\n", outputPeak);
        return outputPeak == 0 ? 0 : failed;
    }

    if (mode == "sine")
    {
        const auto& out = recorder.data[0];
        constexpr size_t window = 480;
        const auto w = 2.0 * M_PI * sineFrequency / (double)rate;
        const auto start = std::max(from, to > (size_t)(3 * rate) ? to - (size_t)(3 * rate) : from);
        double toneSum = 0, errorSum = 0, worst = -1000;
        int windows = 0;

        // Least squares over one window for the given bases; returns the coefficients.
        const auto fit = [&](size_t s, int n, const auto& basisAt)
        {
            double m[3][4]{};
            for (size_t i = s; i < s + window; ++i)
            {
                double basis[3];
                basisAt(i, basis);
                for (int row = 0; row < n; ++row)
                {
                    for (int c = 0; c < n; ++c)
                        m[row][c] += basis[row] * basis[c];
                    m[row][3] += basis[row] * (double)out[i];
                }
            }
            for (int row = 0; row < n; ++row)
                for (int k = row + 1; k < n; ++k)
                {
                    const auto f = m[k][row] / m[row][row];
                    for (int c = row; c < 4; ++c)
                        m[k][c] -= f * m[row][c];
                }
            std::array<double, 3> x{};
            for (int row = n - 1; row >= 0; --row)
            {
                double sum = m[row][3];
                for (int c = row + 1; c < n; ++c)
                    sum -= m[row][c] * x[(size_t)c];
                x[(size_t)row] = sum / m[row][row];
            }
            return x;
        };

        for (size_t s = start; s + window <= to; s += window)
        {
            // The tone, then the tone with its frequency free (linearised: the derivative of the
            // fitted tone by the frequency as a third basis): the speed control corrects the pitch
            // by parts per million from moment to moment, which is not an error of the path. Its
            // amplitude stays fixed across the window, so a gain that moves with the read phase
            // (a kernel's error) stays in the residual.
            const auto t = [&](size_t i) { return (double)i - (double)s - (double)window / 2.0; };
            const auto tone = fit(s, 2,
                                  [&](size_t i, double* basis)
                                  {
                                      basis[0] = std::cos(w * (double)i);
                                      basis[1] = std::sin(w * (double)i);
                                  });
            const auto x = fit(s, 3,
                               [&](size_t i, double* basis)
                               {
                                   basis[0] = std::cos(w * (double)i);
                                   basis[1] = std::sin(w * (double)i);
                                   basis[2] = t(i) * (-tone[0] * basis[1] + tone[1] * basis[0]);
                               });
            double residual = 0;
            for (size_t i = s; i < s + window; ++i)
            {
                const auto c = std::cos(w * (double)i), n = std::sin(w * (double)i);
                const auto e = (double)out[i] - (x[0] * c + x[1] * n + x[2] * t(i) * (-tone[0] * n + tone[1] * c));
                residual += e * e;
            }
            const auto energy = (x[0] * x[0] + x[1] * x[1]) / 2.0 * (double)window;
            if (energy <= 0)
                continue;
            toneSum += energy;
            errorSum += residual;
            worst = std::max(worst, 10.0 * std::log10(std::max(residual, 1e-30) / energy));
            ++windows;
        }
        const auto minimum = args.size() > 3 ? std::atof(args[3].c_str()) : 90.0;
        const auto mean = toneSum > 0 ? 10.0 * std::log10(std::max(errorSum, 1e-30) / toneSum) : 0.0;
        const auto level = toneSum > 0 ? 10.0 * std::log10(toneSum / (windows * (double)window) * 2.0) : -1000.0;
        std::printf("15 kHz tone at %.1f dBFS, error %.1f dB (worst window %.1f dB) against it over %d windows\n",
                    level, mean, worst, windows);
        if (windows < 100 || level < -40.0)
        {
            std::printf("FAIL: no tone came back\n");
            return failed;
        }
        return -mean >= minimum ? 0 : failed;
    }

    if (mode == "pedal")
    {
        // Each click of the last three seconds: the most negative sample of the plug-in's output
        // between this click and the next.
        long long clicks = 0, bad = 0, first = -1, last = -1;
        float loudest = 0.0f;
        const auto start = to > (size_t)(3 * rate) ? to - (size_t)(3 * rate) : from;
        for (size_t i = std::max(start, from); i + (size_t)clickPeriod < to; ++i)
        {
            if (dry[i] < 0.5f)
                continue;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& out = recorder.data[ch];
                const auto at = std::min_element(out.begin() + (long)i, out.begin() + (long)i + clickPeriod);
                const auto delay = (long long)(at - out.begin()) - (long long)i;
                loudest = std::min(loudest, *at);
                if (*at > -0.5f || std::llabs(delay - (reported - allowance)) > 1)
                    ++bad;
                first = first < 0 ? delay : std::min(first, delay);
                last = std::max(last, delay);
            }
            ++clicks;
        }
        std::printf("clicks: %lld, delays %lld..%lld (reported less %lld: %lld), most negative sample: %g\n", clicks,
                    first, last, allowance, reported - allowance, loudest);
        if (clicks < 3)
            std::printf("FAIL: too few clicks\n");
        else if (bad > 0)
            std::printf("FAIL: %lld returned clicks missing or away from the reported latency\n", bad);
        return clicks >= 3 && bad == 0 ? 0 : failed;
    }

    // Find the delay at which the plug-in's left output matches the dry signal, then check it
    // sample for sample on both channels.
    long long delay = -1;
    for (long long d = 0; d < 20000 && delay < 0; ++d)
    {
        bool match = true;
        for (size_t i = from; i < from + 64 && match; ++i)
            match = recorder.data[0][i] == dry[i - (size_t)d];
        if (match)
            delay = d;
    }

    if (delay < 0)
    {
        std::printf("FAIL: the output is not a delayed copy of the input\n");
        return 1;
    }

    size_t mismatches = 0;
    for (size_t i = from; i < to; ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (recorder.data[ch][i] != recorder.data[2 + ch][i - (size_t)delay])
                ++mismatches;

    std::printf("measured delay: %lld samples, mismatching samples: %zu\n", delay, mismatches);
    if (delay != reported)
        std::printf("FAIL: the audio is delayed by %lld samples but %lld are reported\n", delay, reported);
    return (delay == reported && mismatches == 0) ? 0 : failed;
}

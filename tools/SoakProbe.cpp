// The far side of the soak (scripts/soak.sh): plays a click-and-sine signal into a hosted
// instance for as long as the soak runs, records the instance's outputs beside the signal it was
// given (two JACK clients, as in the host probe, so the offset is the instance's true delay) and
// judges the recording as it comes, minute by minute.
//
//   vellicor_soak_probe [--ports IN,OUT] [--latency-log FILE] <jack-client> <seconds> <allowance> <report-file>
//
// The instance's ports are <client>:audio_in_1/2 and audio_out_1/2 (an LV2 host's names); --ports
// names other prefixes (the Standalone app's in_, out_). --latency-log names a log in which the
// host writes "latency N samples" lines, for a host that cannot publish the latency to JACK (the
// Standalone app): the last such line is the reported latency.
//
// The signal on both channels: a 1 kHz sine at 0.1 and, every clickPeriod samples, a click of 1.
// The instance may pass it dry (at the reported latency), through a virtual pedal (at the
// reported latency less the allowance, polarity inverted while the pedal's effect is on, scaled
// by its levels) or a mix of both. Judged after a warm-up of warmUpSeconds:
//   gap          a run of gapSamples output samples below silenceLevel on a channel while the
//                input plays (a silence the player would hear); the left channel's silences are
//                also summed and the longest kept;
//   click away   the loudest output sample after a click lies neither at the reported latency
//                less the allowance nor at the reported latency (the dry path), within one sample;
//   latency      each change of the latency the host reports (the instance re-measured or
//                restarted its stream).
// The reported latency is read from the instance's output port every 100 ms; a click is judged
// against the latency reported when it came back. One line per minute goes to the report file;
// the totals go to stdout; every click's delay goes to the report file on a line of its own
// ("= click at"). Exits 0 when the run had no gap and no click away, 1 otherwise, 2 on
// setup errors.

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr long long clickPeriod = 12000;
constexpr double sineLevel = 0.1;
constexpr float silenceLevel = 1.0e-4f;
constexpr int gapSamples = 64;
constexpr double warmUpSeconds = 5.0;

float signalAt(long long index, double rate)
{
    const auto sine = sineLevel * std::sin(2.0 * 3.14159265358979 * 1000.0 * (double)index / rate);
    return (float)(sine + (index % clickPeriod == 0 ? 1.0 : 0.0));
}

/** A single-writer, single-reader ring of frames (plug-in left, right, dry left): the recorder's
    process callback writes, the judging thread reads behind it. */
struct Ring
{
    static constexpr size_t capacity = 1 << 21; // about 43 s at 48 kHz
    std::vector<float> data[3];
    std::atomic<long long> written{0}; // written: recorder thread; read: judging thread

    Ring()
    {
        for (auto& channel : data)
            channel.assign(capacity, 0.0f);
    }
    float at(int channel, long long index) const { return data[channel][(size_t)index % capacity]; }
};

struct Player
{
    jack_client_t* client = nullptr;
    jack_port_t* out[2]{};
    long long position = 0; // player thread only
    double rate = 48000.0;

    static int process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Player*>(arg);
        auto* left = static_cast<float*>(jack_port_get_buffer(self.out[0], frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self.out[1], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            left[i] = right[i] = signalAt(self.position + i, self.rate);
        self.position += frames;
        return 0;
    }
};

struct Recorder
{
    jack_client_t* client = nullptr;
    jack_port_t* in[3]{}; // plug-in left, plug-in right, dry left
    Ring ring;

    static int process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Recorder*>(arg);
        const auto start = self.ring.written.load(std::memory_order_relaxed);
        for (int ch = 0; ch < 3; ++ch)
        {
            const auto* buffer = static_cast<const float*>(jack_port_get_buffer(self.in[ch], frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                self.ring.data[ch][(size_t)(start + i) % Ring::capacity] = buffer[i];
        }
        self.ring.written.store(start + frames, std::memory_order_release);
        return 0;
    }
};

std::atomic<int> xruns{0}; // written: JACK's thread; read: main thread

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

struct Totals
{
    long long gaps = 0, clicks = 0, clicksAway = 0, wet = 0, dry = 0, latencyChanges = 0;
};

/** The last "latency N samples" of a log, or -1 when it has none yet. */
long long lastLoggedLatency(const std::string& path)
{
    std::ifstream log(path);
    std::string line;
    long long latency = -1;
    while (std::getline(log, line))
        if (const auto at = line.find("latency "); at != std::string::npos)
        {
            std::istringstream words(line.substr(at + 8));
            long long value = 0;
            std::string unit;
            if (words >> value >> unit && unit == "samples")
                latency = value;
        }
    return latency;
}
} // namespace

int main(int argc, char** argv)
{
    std::string inPrefix = "audio_in_", outPrefix = "audio_out_", latencyLog;
    while (argc > 2 && std::strncmp(argv[1], "--", 2) == 0)
    {
        const std::string option(argv[1]), value(argv[2]);
        if (option == "--ports" && value.find(',') != std::string::npos)
        {
            inPrefix = value.substr(0, value.find(','));
            outPrefix = value.substr(value.find(',') + 1);
        }
        else if (option == "--latency-log")
            latencyLog = value;
        else
            break;
        argv += 2;
        argc -= 2;
    }
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: vellicor_soak_probe [--ports IN,OUT] [--latency-log FILE] <plugin-client> "
                             "<seconds> <allowance> <report-file>\n");
        return 2;
    }
    const std::string plugin(argv[1]);
    const double seconds = std::atof(argv[2]);
    const long long allowance = std::atoll(argv[3]);
    auto* report = std::fopen(argv[4], "w");
    if (report == nullptr)
        return 2;

    Player player;
    Recorder recorder;
    player.client = jack_client_open("vellicor_soak_player", JackNoStartServer, nullptr);
    recorder.client = jack_client_open("vellicor_soak_recorder", JackNoStartServer, nullptr);
    if (player.client == nullptr || recorder.client == nullptr)
    {
        std::fprintf(stderr, "no JACK server\n");
        return 2;
    }
    const auto rate = (double)jack_get_sample_rate(recorder.client);
    player.rate = rate;

    const char* outNames[] = {"out_1", "out_2"};
    const char* inNames[] = {"plugin_1", "plugin_2", "dry_1"};
    for (int ch = 0; ch < 2; ++ch)
        player.out[ch] = jack_port_register(player.client, outNames[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (int ch = 0; ch < 3; ++ch)
        recorder.in[ch] = jack_port_register(recorder.client, inNames[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(player.client, Player::process, &player);
    jack_set_xrun_callback(player.client, onXrun, nullptr);
    jack_set_process_callback(recorder.client, Recorder::process, &recorder);
    if (jack_activate(player.client) != 0 || jack_activate(recorder.client) != 0)
        return 2;

    const std::string p("vellicor_soak_player:"), r("vellicor_soak_recorder:");
    const auto in = plugin + ":" + inPrefix, out = plugin + ":" + outPrefix;
    if (!connect(player.client, p + "out_1", in + "1") || !connect(player.client, p + "out_2", in + "2") ||
        !connect(player.client, out + "1", r + "plugin_1") || !connect(player.client, out + "2", r + "plugin_2") ||
        !connect(player.client, p + "out_1", r + "dry_1"))
        return 2;

    auto* pluginOut = jack_port_by_name(player.client, (out + "1").c_str());
    const auto readLatency = [&]
    {
        if (!latencyLog.empty())
            return lastLoggedLatency(latencyLog);
        jack_recompute_total_latencies(player.client);
        jack_latency_range_t capture{}, playback{};
        jack_port_get_latency_range(pluginOut, JackCaptureLatency, &capture);
        jack_port_get_latency_range(pluginOut, JackPlaybackLatency, &playback);
        return (long long)std::max(capture.max, playback.max);
    };

    // The reported latency over time: (first frame it applies to, latency).
    std::vector<std::pair<long long, long long>> latencies{{0, readLatency()}};
    const auto latencyAt = [&](long long frame)
    {
        auto latency = latencies.front().second;
        for (const auto& [from, value] : latencies)
            if (from <= frame)
                latency = value;
        return latency;
    };

    Totals total, minute;
    const auto& ring = recorder.ring;
    const auto end = (long long)(seconds * rate);
    const auto warmUp = (long long)(warmUpSeconds * rate);
    const auto framesPerMinute = (long long)(60.0 * rate);
    long long judged = 0;  // frames judged for gaps
    long long scanned = 0; // recorded frames searched for clicks in the dry signal
    int silentRun[2]{};
    // The left channel's silences (gaps) after the warm-up: how many, their sum, the longest.
    long long silences = 0, silentFrames = 0, longestSilence = 0;
    const auto endSilence = [&](long long at)
    {
        if (silentRun[0] < gapSamples || at - silentRun[0] < warmUp)
            return;
        ++silences;
        silentFrames += silentRun[0];
        longestSilence = std::max(longestSilence, (long long)silentRun[0]);
        std::fprintf(report, "# the silence on channel 1 at %.3f s lasted %.1f ms\n",
                     (double)(at - silentRun[0]) / rate, 1000.0 * (double)silentRun[0] / rate);
    };
    int minuteIndex = 1;
    int xrunsLogged = 0;
    const auto closeMinute = [&]
    {
        std::fprintf(report,
                     "minute %d: gaps %lld, clicks %lld (wet %lld, dry %lld), away %lld, latency %lld, "
                     "latency changes %lld, xruns so far %d\n",
                     minuteIndex++, minute.gaps, minute.clicks, minute.wet, minute.dry, minute.clicksAway,
                     latencies.back().second, minute.latencyChanges, xruns.load());
        std::fflush(report);
        total.gaps += minute.gaps;
        total.clicks += minute.clicks;
        total.wet += minute.wet;
        total.dry += minute.dry;
        total.clicksAway += minute.clicksAway;
        total.latencyChanges += minute.latencyChanges;
        minute = {};
    };
    // The judged window must stay inside the ring: keep a margin behind the writer.
    const auto lookBehind = (long long)Ring::capacity / 2;

    while (judged < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto written = ring.written.load(std::memory_order_acquire);
        const auto latency = readLatency();
        // Xruns are logged with the time they were noticed (within 100 ms), so that a gap can be
        // told from a cycle the machine missed.
        if (const auto count = xruns.load(); count != xrunsLogged)
        {
            std::fprintf(report, "# xrun at %.1f s (%d so far)\n", (double)written / rate, count);
            xrunsLogged = count;
        }
        if (latency != latencies.back().second)
        {
            latencies.emplace_back(written, latency);
            ++minute.latencyChanges;
            std::fprintf(report, "# at %.1f s the reported latency became %lld samples\n", (double)written / rate,
                         latency);
        }
        if (written - judged > lookBehind)
        {
            std::fprintf(stderr, "the judging fell behind the recording\n");
            return 2;
        }

        // Gaps, frame by frame up to what is recorded.
        for (; judged < std::min(written, end); ++judged)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto silent = std::fabs(ring.at(ch, judged)) < silenceLevel;
                if (ch == 0 && !silent)
                    endSilence(judged);
                silentRun[ch] = silent ? silentRun[ch] + 1 : 0;
                if (silentRun[ch] == gapSamples && judged >= warmUp)
                {
                    ++minute.gaps;
                    std::fprintf(report, "# gap on channel %d at %.3f s\n", ch + 1, (double)judged / rate);
                }
            }

            if (judged > 0 && judged % framesPerMinute == 0)
                closeMinute();
        }

        // The player's clicks as the recorder saw them in the dry signal (the two clients start
        // apart), once their whole answer window is recorded, and a second behind the recording
        // so that a latency change reported around a click is known when the click is judged.
        for (; scanned + clickPeriod + (long long)rate <= std::min(written, end); ++scanned)
        {
            if (scanned < warmUp || ring.at(2, scanned) < 0.5f)
                continue;
            const auto nextClick = scanned;
            long long loudestAt = nextClick;
            float loudest = 0.0f;
            for (auto i = nextClick; i < nextClick + clickPeriod - 1; ++i)
                if (std::fabs(ring.at(0, i)) > loudest)
                {
                    loudest = std::fabs(ring.at(0, i));
                    loudestAt = i;
                }
            const auto delay = loudestAt - nextClick;
            // The host's report and the audio path change within a moment of each other: any
            // latency reported within a second of the click's return counts.
            const long long candidates[] = {latencyAt(loudestAt), latencyAt(loudestAt - (long long)rate),
                                            latencyAt(loudestAt + (long long)rate)};
            const auto reported = candidates[0];
            const auto matches = [&](long long offset)
            {
                return std::any_of(std::begin(candidates), std::end(candidates),
                                   [&](long long candidate) { return std::llabs(delay - (candidate - offset)) <= 1; });
            };
            ++minute.clicks;
            // Every click's delay, for a look at where they lie before, during and after a load.
            std::fprintf(report, "= click at %.3f s: delay %lld, reported %lld\n", (double)nextClick / rate, delay,
                         reported);
            if (matches(allowance))
                ++minute.wet;
            else if (matches(0))
                ++minute.dry;
            else
            {
                ++minute.clicksAway;
                std::fprintf(report, "# click at %.3f s came back after %lld samples (reported %lld, peak %g)\n",
                             (double)nextClick / rate, delay, reported, (double)loudest);
            }
        }
    }

    endSilence(judged);
    closeMinute();

    jack_client_close(player.client);
    jack_client_close(recorder.client);

    std::printf("gaps %lld, clicks %lld (wet %lld, dry %lld), away %lld, latency changes %lld, xruns %d\n", total.gaps,
                total.clicks, total.wet, total.dry, total.clicksAway, total.latencyChanges, xruns.load());
    std::printf("silences on channel 1: %lld, %.3f s in all, the longest %.1f ms\n", silences,
                (double)silentFrames / rate, 1000.0 * (double)longestSilence / rate);
    std::fclose(report);
    return total.gaps == 0 && total.clicksAway == 0 ? 0 : 1;
}

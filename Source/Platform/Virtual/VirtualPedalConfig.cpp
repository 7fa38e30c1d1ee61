/*
 * Turns one line of text into a list of pedal configurations, or into an error message and no list
 * at all. A few whole-text words are answered at once; other text is split at commas into pedals,
 * and each pedal at colons into a head and its options. The table of options drives the checking:
 * a key selects a row, the row's limits judge the number, and its function stores it. Work stops
 * at the first mistake, and the pedals built up to then are dropped.
 */
#include "VirtualPedalConfig.h"
#include "Platform/PedalIdentity.h"

namespace
{
// One row of the option table. Both limits are inclusive, integral narrows the accepted characters
// to signs and digits, and apply is a plain function pointer, so its lambda cannot capture
// anything.
struct Option
{
    const char* key;
    double low, high;
    bool integral;
    void (*apply)(VirtualPedalConfig&, double);
};

// Keys must be lower-case here because parseList lower-cases what the user typed before the
// search. The limits also keep each cast in range: a device byte of at most 127 fits juce::uint8.
const Option options[] = {
    {"drift", -10000.0, 10000.0, false, [](VirtualPedalConfig& c, double v) { c.driftPpm = v; }},
    {"jitter", 0.0, 100.0, false, [](VirtualPedalConfig& c, double v) { c.jitterMs = v; }},
    {"latency", 0.0, 65536.0, true, [](VirtualPedalConfig& c, double v) { c.loopLatency = (int)v; }},
    {"byte", 1.0, 127.0, true, [](VirtualPedalConfig& c, double v) { c.deviceByte = (juce::uint8)v; }},
    {"channel", 0.0, 15.0, true, [](VirtualPedalConfig& c, double v) { c.channelNibble = (int)v; }},
    {"boot", -1.0, 60000.0, true, [](VirtualPedalConfig& c, double v) { c.bootloaderDelayMs = (int)v; }},
    {"unplug", 0.0, 86400000.0, true, [](VirtualPedalConfig& c, double v) { c.unplugAfterMs = (int)v; }},
    {"replug", 0.0, 86400000.0, true, [](VirtualPedalConfig& c, double v) { c.replugAfterMs = (int)v; }},
    {"play", 0.0, 86400000.0, true, [](VirtualPedalConfig& c, double v) { c.playEveryMs = (int)v; }},
};

const Option* findOption(const juce::String& key)
{
    for (const auto& option : options)
        if (key == option.key)
            return &option;
    return nullptr;
}

// The value is written to out before the range check, so a caller may use it only after true.
// Exponents are refused: the e in "1e3" is not among the accepted characters.
bool parseNumber(const juce::String& text, const Option& option, double& out)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly(option.integral ? "+-0123456789" : "+-.0123456789"))
        return false;
    out = trimmed.getDoubleValue();
    return out >= option.low && out <= option.high;
}

// The counter is shared by the whole parse and raised before use, so numbering starts at 0001 and
// skips names already listed: "KVO-0002,3" adds 0001, 0003 and 0004.
juce::String nextFreeIdentity(const std::vector<VirtualPedalConfig>& pedals, int& counter)
{
    for (;;)
    {
        const auto candidate = "KVO-" + juce::String::toHexString(++counter).toUpperCase().paddedLeft('0', 4);
        bool used = false;
        for (const auto& pedal : pedals)
            used = used || pedal.identity == candidate;
        if (!used)
            return candidate;
    }
}
} // namespace

std::optional<std::vector<VirtualPedalConfig>> VirtualPedalConfig::parseList(const juce::String& text,
                                                                             juce::String& error)
{
    std::vector<VirtualPedalConfig> pedals;
    // The lower-case copy serves just the whole-word tests; items are cut from the original text,
    // so identities keep their case.
    const auto whole = text.trim().toLowerCase();
    if (whole.isEmpty() || whole == "0" || whole == "off" || whole == "no" || whole == "false")
        return pedals;
    if (whole == "on" || whole == "yes" || whole == "true")
        return std::vector<VirtualPedalConfig>(1);

    int counter = 0;
    for (const auto& rawItem : juce::StringArray::fromTokens(text, ",", {}))
    {
        // An empty item, as after a trailing comma, gives no parts at all, so isEmpty must be
        // tested before parts[0] is judged.
        const auto parts = juce::StringArray::fromTokens(rawItem.trim(), ":", {});
        if (parts.isEmpty() || parts[0].trim().isEmpty())
        {
            error = "empty pedal entry";
            return std::nullopt;
        }

        VirtualPedalConfig config;
        int count = 1;
        const auto head = parts[0].trim();
        if (head.containsOnly("0123456789"))
        {
            count = head.getIntValue();
            if (count < 1 || count > 16)
            {
                error = "pedal count must be 1 to 16: " + head;
                return std::nullopt;
            }
        }
        else if (PedalIdentity::find(head) == head)
        {
            config.identity = head;
        }
        else
        {
            error = "not a pedal identity (KVO- and four upper-case hexadecimal digits): " + head;
            return std::nullopt;
        }

        for (int i = 1; i < parts.size(); ++i)
        {
            const auto key = parts[i].upToFirstOccurrenceOf("=", false, false).trim().toLowerCase();
            const auto* option = findOption(key);
            double number = 0.0;
            // The null test must come first, since parseNumber is given *option. A key without "="
            // is an error, not a default.
            if (option == nullptr || !parts[i].contains("=") ||
                !parseNumber(parts[i].fromFirstOccurrenceOf("=", false, false), *option, number))
            {
                error = "bad option \"" + parts[i].trim() +
                        "\" (drift, jitter, latency, byte, channel, boot, unplug, replug, play)";
                return std::nullopt;
            }
            option->apply(config, number);
        }

        if (head.containsOnly("0123456789"))
        {
            for (int n = 0; n < count; ++n)
            {
                // Every copy carries the same options: "3:drift=50" makes three pedals that differ
                // only in identity.
                auto copy = config;
                copy.identity = nextFreeIdentity(pedals, counter);
                pedals.push_back(copy);
            }
        }
        else
        {
            // A written identity is never renumbered, so "2,KVO-0001" fails: the count has already
            // taken that name.
            for (const auto& pedal : pedals)
            {
                if (pedal.identity == config.identity)
                {
                    error = "identity given twice: " + config.identity;
                    return std::nullopt;
                }
            }
            pedals.push_back(config);
        }
    }
    return pedals;
}

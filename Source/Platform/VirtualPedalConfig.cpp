/*
 * Turns a text setting into a list of simulated pedals. The whole text is first tried as an on or
 * off word; otherwise it is split at commas into entries, each a count or an identity with options
 * after colons. The first mistake ends parsing with a message in error, so the caller gets the
 * complete list or none.
 */
#include "VirtualPedalConfig.h"
#include "PedalIdentity.h"

namespace
{
bool parseNumber(const juce::String& text, double low, double high, double& out)
{
    // The character test turns away exponents such as 1e3. out is written even when the range test
    // fails, so it counts only on true.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("+-.0123456789"))
        return false;
    out = trimmed.getDoubleValue();
    return out >= low && out <= high;
}

juce::String nextFreeIdentity(const std::vector<VirtualPedalConfig>& pedals, int& counter)
{
    for (;;)
    {
        // The counter carries on between entries; 1 gives KVO-0001 and 10 gives KVO-000A. Only
        // earlier entries are checked: "KVO-0001,1" yields KVO-0002 as the second pedal, while
        // "1,KVO-0001" fails as given twice.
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
    const auto whole = text.trim().toLowerCase();
    // An empty list is a valid result, distinct from nullopt. A plain 0 must be caught here
    // because counts below start at 1.
    if (whole.isEmpty() || whole == "0" || whole == "off" || whole == "no" || whole == "false")
        return pedals;
    if (whole == "on" || whole == "yes" || whole == "true")
        return std::vector<VirtualPedalConfig>(1);

    int counter = 0;
    for (const auto& rawItem : juce::StringArray::fromTokens(text, ",", {}))
    {
        const auto parts = juce::StringArray::fromTokens(rawItem.trim(), ":", {});
        // A doubled or trailing comma ends up here.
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
            const auto value = parts[i].fromFirstOccurrenceOf("=", false, false);
            double number = 0.0;
            // A failed range test leaves ok false, so the remaining branches are skipped and the
            // error is reported. Fractions are cut: latency=12.7 gives 12. byte excludes 0 because
            // a pedal also answers frames addressed to 0.
            bool ok = parts[i].contains("=");
            if (ok && key == "drift")
                ok = parseNumber(value, -10000.0, 10000.0, config.driftPpm);
            else if (ok && key == "jitter")
                ok = parseNumber(value, 0.0, 100.0, config.jitterMs);
            else if (ok && key == "latency" && (ok = parseNumber(value, 0.0, 65536.0, number)))
                config.loopLatency = (int)number;
            else if (ok && key == "byte" && (ok = parseNumber(value, 1.0, 127.0, number)))
                config.deviceByte = (juce::uint8)number;
            else if (ok && key == "channel" && (ok = parseNumber(value, 0.0, 15.0, number)))
                config.channelNibble = (int)number;
            else if (ok && key != "latency" && key != "byte" && key != "channel")
                ok = false;

            if (!ok)
            {
                error = "bad option \"" + parts[i].trim() + "\" (drift, jitter, latency, byte, channel)";
                return std::nullopt;
            }
        }

        if (head.containsOnly("0123456789"))
        {
            for (int n = 0; n < count; ++n)
            {
                // The options go to each pedal of the count: 3:drift=50 makes three with that
                // drift. Each is added before the next name is sought, which keeps the names
                // distinct.
                auto copy = config;
                copy.identity = nextFreeIdentity(pedals, counter);
                pedals.push_back(copy);
            }
        }
        else
        {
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

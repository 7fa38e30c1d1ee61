/*
 * Answers the verbs that look at pedals and their settings, and finds the pedal a word names for
 * them. One table describes each setting by key, label, place in DeviceSettings and allowed
 * values, and reading, checking and printing all go through its rows. A verb finds its pedal with
 * findPedal(), takes the settings from that pedal's driver and fills a VerbReport with fields for
 * JSON and lines for a reader. Of the verbs here only set changes a setting, and only it insists
 * that the pedal is free.
 */
#include "Devices/FirmwareImage.h"
#include "PedalToolVerbs.h"

namespace
{
// Whatever is neither 1 nor 2 reads as "Small", 0 included.
juce::String bufferLabel(int value)
{
    return value == 1 ? "Medium" : (value == 2 ? "Large" : "Small");
}

/** The device settings the tool reads and writes: the keys of the settings file, the labels of
    the Device Options dialog, and the set each is constrained to. */
struct SettingRow
{
    const char* key;
    const char* label;
    // A pointer to a member, not to a value: the row belongs to no pedal, and
    // settings.*(row.value) picks the same setting out of whichever pedal's DeviceSettings is at
    // hand.
    ConstrainedCachedValue<int> DeviceSettings::*value;
    // Points at the constrainer's own list instead of copying it, so that list has to live as long
    // as the table, which is until the program ends.
    const juce::Array<int>* allowed; // null: a range
    // Read only when allowed is null, and both ends are included. The other rows carry 0, 0 as
    // fillers.
    int minimum, maximum;
    juce::String (*valueLabel)(int);
};

juce::String samplesLabel(int value)
{
    return juce::String(value) + " samples";
}

const std::vector<SettingRow>& settingRows()
{
    // Built on the first call and constant afterwards, so the row pointers findSetting() hands out
    // stay valid. The order here is the order in which info and the error messages list the
    // settings.
    static const std::vector<SettingRow> rows{
        {"blockSize", "Block Size", &DeviceSettings::blockSize, &BlockSizeConstrainer::allowedValues(), 0, 0,
         &DeviceSettings::blockSizeLabel},
        {"outAdjust", "Output Buffer Size", &DeviceSettings::outAdjust, &BufferSizeConstrainer::allowedValues(), 0, 0,
         &bufferLabel},
        {"inAdjust", "Input Buffer Size", &DeviceSettings::inAdjust, &BufferSizeConstrainer::allowedValues(), 0, 0,
         &bufferLabel},
        {"extraLatency", "Extra System Latency", &DeviceSettings::extraLatency, nullptr, 0, 9999, &samplesLabel},
        {"ascEnabled", "Speed Control", &DeviceSettings::ascEnabled, &ASCOptionsConstrainer::allowedValues(), 0, 0,
         &DeviceSettings::ascLabel},
        {"resampleQuality", "Resampling", &DeviceSettings::resampleQuality,
         &ResampleQualityConstrainer::allowedValues(), 0, 0, &DeviceSettings::resampleQualityLabel},
    };
    return rows;
}

const SettingRow* findSetting(const juce::String& key)
{
    for (const auto& row : settingRows())
        if (key == row.key)
            return &row;
    return nullptr;
}

// For a range this gives "0 to 9999", as for extraLatency. For a list each value comes with its
// label, so a 2 under outAdjust reads "2 (Large)".
juce::String allowedText(const SettingRow& row)
{
    if (row.allowed == nullptr)
        return juce::String(row.minimum) + " to " + juce::String(row.maximum);
    juce::StringArray values;
    for (auto v : *row.allowed)
        values.add(juce::String(v) + " (" + row.valueLabel(v) + ")");
    return values.joinIntoString(", ");
}

juce::String keysText()
{
    juce::StringArray keys;
    for (const auto& row : settingRows())
        keys.add(row.key);
    return keys.joinIntoString(", ");
}

// Version 0 stands for "not known", as probeFirmwareVersion() returns it. It becomes a null in the
// JSON, and versionText() writes "unknown" for it.
juce::var versionVar(int version)
{
    return version != 0 ? juce::var(versionToString(version)) : juce::var();
}

juce::String versionText(int version)
{
    return version != 0 ? versionToString(version) : juce::String("unknown");
}

juce::var settingVar(const SettingRow& row, DeviceSettings& settings)
{
    const int value = (settings.*(row.value)).get();
    // The var made from this pointer on return takes a counted reference to the object, so nobody
    // deletes it by hand.
    auto* object = new juce::DynamicObject();
    object->setProperty("key", row.key);
    object->setProperty("label", row.label);
    object->setProperty("value", value);
    object->setProperty("valueLabel", row.valueLabel(value));
    object->setProperty("stored", (settings.*(row.value)).isStored());
    return object;
}
} // namespace

// Fills failure only when it returns null; callers then return that report as their own. The
// pointer belongs to the registry and may go when the pedal is unplugged, so it must not be kept.
UsbDevice* PedalVerbs::findPedal(PedalSession& session, const juce::String& word, bool mustBeFree, VerbReport& failure)
{
    // The word must be an identity and nothing else: if the name extracted from it differs from
    // the word in any way, it is refused with status 2 before the registry is asked.
    if (UsbDevice::extractDeviceName(word) != word)
    {
        failure = VerbReport::failure(PedalTool::badUsage, "not a pedal identity: " + word + " (like KVO-0001)");
        return nullptr;
    }
    auto* device = session.pedals().findDevice(word);
    if (device == nullptr)
    {
        failure = VerbReport::failure(PedalTool::pedalFailed, "no pedal " + word + " present");
        return nullptr;
    }
    if (mustBeFree && session.isBusy(*device))
    {
        failure = VerbReport::failure(PedalTool::pedalFailed, word + " is busy: a host's instance holds it");
        // A busy pedal and an absent one both give status 1; this field lets a reader of the JSON
        // tell them apart.
        failure.fields->setProperty("busy", true);
        return nullptr;
    }
    return device;
}

VerbReport PedalVerbs::list(PedalSession& session, const VerbCall&)
{
    VerbReport report;
    juce::Array<juce::var> entries;
    for (auto* device : session.pedals().getDevices())
    {
        const bool busy = session.isBusy(*device);
        // A pedal held by another process is not asked; one held here answers from its users.
        const bool heldHere = device->getNumClients() > 0;
        // A free pedal is asked over a short connection, which can wait up to 3000 ms for a silent
        // one. A pedal held in this process gives what its driver already knows. One held
        // elsewhere is left alone, and its 0 is shown as unknown.
        const int version = (!busy || heldHere) ? session.probeFirmwareVersion(*device) : 0;

        juce::Array<juce::var> roles;
        juce::StringArray roleNames;
        // One entry per client, but the driver has a single status, so two clients on a pedal in
        // Audio mode give "Audio" twice.
        for (int i = 0; i < device->getNumClients(); ++i)
        {
            roles.add(modeName(device->getDriver().getStatus()));
            roleNames.add(modeName(device->getDriver().getStatus()));
        }

        auto* entry = new juce::DynamicObject();
        entry->setProperty("identity", device->getName());
        entry->setProperty("firmwareVersion", versionVar(version));
        entry->setProperty("roles", roles);
        entry->setProperty("bootloader", false);
        entry->setProperty("busy", busy);
        entries.add(entry);

        juce::String line = device->getName() + "  firmware " + versionText(version);
        if (!roleNames.isEmpty())
            line << "  held here as " << roleNames.joinIntoString(", ");
        // The "busy" field is true for a holder in any process. The line says so only for one
        // elsewhere, since a holder here already shows in "held here as".
        if (busy && !heldHere)
            line << "  busy (a host holds it)";
        report.lines.add(line);
    }
    for (auto* boot : session.bootloaders().getDevices())
    {
        // The same five keys as for a running pedal, so a reader of the JSON can treat both kinds
        // alike and tell them apart by "bootloader".
        auto* entry = new juce::DynamicObject();
        entry->setProperty("identity", boot->getName());
        entry->setProperty("firmwareVersion", juce::var());
        entry->setProperty("roles", juce::Array<juce::var>());
        entry->setProperty("bootloader", true);
        entry->setProperty("busy", boot->hasListener());
        entries.add(entry);
        report.lines.add(boot->getName() + "  in its bootloader (vellicor-pedal recover)");
    }
    // This line is for readers only; with --json an empty "pedals" array says the same.
    if (report.lines.isEmpty())
        report.lines.add("no pedal present");
    report.fields->setProperty("pedals", entries);
    return report;
}

VerbReport PedalVerbs::info(PedalSession& session, const VerbCall& call)
{
    VerbReport failure;
    auto* device = findPedal(session, call.words[0], false, failure);
    if (device == nullptr)
        return failure;

    const bool busy = session.isBusy(*device);
    // The same choice as in list: ask a free pedal, take the driver's answer for one held here,
    // and give 0 for one held by another process.
    const int version = (!busy || device->getNumClients() > 0) ? session.probeFirmwareVersion(*device) : 0;
    const auto file = session.pedals().getSettingsFile(device);
    auto& settings = device->getDriver().getSettings();

    VerbReport report;
    report.fields->setProperty("identity", device->getName());
    report.fields->setProperty("firmwareVersion", versionVar(version));
    // Skips the three letters and the dash: "KVO-0001" gives "0001".
    report.fields->setProperty("serial", device->getName().substring(4));
    report.fields->setProperty("settingsFile", file.getFullPathName());
    report.fields->setProperty("busy", busy);
    juce::Array<juce::var> rows;
    report.lines.add("identity       " + device->getName());
    report.lines.add("firmware       " + versionText(version) + (busy ? "  (busy: a host holds it)" : ""));
    report.lines.add("serial         " + device->getName().substring(4));
    report.lines.add("settings file  " + file.getFullPathName());
    for (const auto& row : settingRows())
    {
        rows.add(settingVar(row, settings));
        const int value = (settings.*(row.value)).get();
        // The longest key, resampleQuality, has 15 letters and sets the first width; a longer one
        // would push its row out of line.
        report.lines.add(juce::String(row.key).paddedRight(' ', 15) + "  " + juce::String(value).paddedRight(' ', 6) +
                         row.label + ": " + row.valueLabel(value));
    }
    report.fields->setProperty("settings", rows);
    return report;
}

VerbReport PedalVerbs::get(PedalSession& session, const VerbCall& call)
{
    VerbReport failure;
    // A busy pedal is accepted, since get only reads. The pedal is looked up before the key, so if
    // both are wrong the pedal's error is the one reported; set does it the other way round.
    auto* device = findPedal(session, call.words[0], false, failure);
    if (device == nullptr)
        return failure;
    const auto* row = findSetting(call.words[1]);
    if (row == nullptr)
        return VerbReport::failure(PedalTool::badUsage, "unknown setting " + call.words[1] + "; keys: " + keysText());

    auto& settings = device->getDriver().getSettings();
    VerbReport report;
    report.fields->setProperty("identity", device->getName());
    report.fields->setProperty("setting", settingVar(*row, settings));
    // The bare number, so a script can take the output as it is. The label is in the JSON fields.
    report.lines.add(juce::String((settings.*(row->value)).get()));
    return report;
}

VerbReport PedalVerbs::set(PedalSession& session, const VerbCall& call)
{
    // The words are checked before the pedal is looked at: bad input is refused as such.
    const auto* row = findSetting(call.words[1]);
    if (row == nullptr)
        return VerbReport::failure(PedalTool::badUsage, "unknown setting " + call.words[1] + "; keys: " + keysText());

    const auto text = call.words[2].trim();
    // Nine characters at most keep the number inside an int (999999999 is below 2147483647). The
    // lone "-" needs its own test, because the empty rest after the sign passes containsOnly().
    // "007" is accepted as 7, "+5" is not.
    const bool integer = text.isNotEmpty() && text.length() <= 9 &&
                         text.substring(text[0] == '-' ? 1 : 0).containsOnly("0123456789") && text != "-";
    // getIntValue() stops at the first character that is no digit, so "12abc" would give 12. The
    // value therefore counts only together with the integer test.
    const int value = text.getIntValue();
    const bool allowed = integer && (row->allowed != nullptr ? row->allowed->contains(value)
                                                             : value >= row->minimum && value <= row->maximum);
    if (!allowed)
    {
        auto report = VerbReport::failure(PedalTool::badUsage, juce::String(row->key) + " cannot be " + call.words[2] +
                                                                   "; allowed values: " + allowedText(*row));
        juce::Array<juce::var> values;
        if (row->allowed != nullptr)
            for (auto v : *row->allowed)
                values.add(v);
        else
        {
            // For a range the array holds just the two ends, so extraLatency gives 0 and 9999,
            // whereas a list gives every allowed value.
            values.add(row->minimum);
            values.add(row->maximum);
        }
        report.fields->setProperty("allowed", values);
        return report;
    }

    VerbReport failure;
    // Asks for a free pedal, so nothing is changed under a running instance. It comes last, after
    // the key and the value have passed.
    auto* device = findPedal(session, call.words[0], true, failure);
    if (device == nullptr)
        return failure;

    auto& settings = device->getDriver().getSettings();
    (settings.*(row->value)).setValue(value);
    // Saved here and not left to the session's destructor, which has no way to report a failed
    // write; this way it reaches the message and the exit status.
    if (!session.pedals().saveSettings(device))
        return VerbReport::failure(PedalTool::pedalFailed, session.pedals().getSettingsWriteError());

    VerbReport report;
    report.fields->setProperty("identity", device->getName());
    report.fields->setProperty("setting", settingVar(*row, settings));
    report.lines.add(device->getName() + " " + row->key + " = " + juce::String(value) + " (" + row->valueLabel(value) +
                     ")");
    return report;
}

/*
 * Decodes and encodes the pedal's 25-byte record, and builds named presets from such a record,
 * from JSON-like values or from preset files. Both constructors fill the same eight properties,
 * the name and the seven value keys, so setProperties() can later overwrite them without adding
 * one. JSON values are stored as they arrive, with no conversion or range check; toInt() is the
 * step that makes an integer of them. For a folder, loadFolder() calls read() on each match,
 * read() hands text and stem to parse(), and parse() constructs the preset.
 */
#include "PresetFormat.h"
#include "Utilities/SafeJson.h"
#include "Utilities/UntrustedText.h"

#include <cmath>
#include <limits>

PRESET PRESET::fromBytes(const juce::uint8* b)
{
    PRESET r;
    r.program = b[0];
    std::memcpy(r.name, b + 1, nameLength);
    r.reserved = b[17];
    r.adcL = b[18];
    r.adcR = b[19];
    r.adcLink = b[20];
    r.dacL = b[21];
    r.dacR = b[22];
    r.dacLink = b[23];
    r.flags = b[24];
    return r;
}

void PRESET::toBytes(juce::uint8* d) const
{
    d[0] = program;
    std::memcpy(d + 1, name, nameLength);
    d[17] = reserved;
    d[18] = adcL;
    d[19] = adcR;
    d[20] = adcLink;
    d[21] = dacL;
    d[22] = dacR;
    d[23] = dacLink;
    // Stops before byte 24, so flags keeps all eight bits. A level of 200 (0xC8) goes out as 72
    // (0x48).
    for (int i = 0; i < 24; ++i)
        d[i] &= 0x7f;
    d[24] = flags;
}

//==============================================================================
const juce::StringArray& PresetFormat::valueKeys()
{
    static const juce::StringArray keys{"adcLink", "adcL", "adcR", "dacLink", "dacL", "dacR", "mixWet"};
    return keys;
}

int PresetFormat::defaultValueFor(const juce::String& key)
{
    // Goes by the suffix alone: a key outside valueKeys() gets 63 too.
    return key.endsWith("Link") ? 0 : 63;
}

namespace
{
/** The integer a text starts with (after blanks and an optional sign), saturating; 0 when there
    is none. JUCE's own conversions overflow on long digit runs and exponents. */
int leadingInteger(const juce::String& text)
{
    const auto trimmed = text.trimStart();
    auto p = trimmed.getCharPointer();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    juce::int64 magnitude = 0;
    // The cap of 2^32 lies beyond the int range but leaves room for the next multiplication by ten
    // in 64 bits. "99999999999" stops at 4294967296 and is then limited to 2147483647; "-12abc"
    // gives -12, and "1e9" gives 1 because the scan ends at the "e".
    for (; juce::CharacterFunctions::isDigit(*p); ++p)
        magnitude = juce::jmin<juce::int64>(magnitude * 10 + (*p - '0'), (juce::int64)1 << 32);

    return (int)juce::jlimit<juce::int64>(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                          negative ? -magnitude : magnitude);
}
} // namespace

int PresetFormat::toInt(const juce::var& value)
{
    constexpr auto lowest = (double)std::numeric_limits<int>::min();
    constexpr auto highest = (double)std::numeric_limits<int>::max();

    double number = 0.0;
    if (value.isInt() || value.isBool())
        return (int)value;
    if (value.isInt64())
        number = (double)(juce::int64)value;
    else if (value.isDouble())
        number = (double)value;
    else if (value.isString())
        return leadingInteger(value.toString());
    else
        return 0;

    if (std::isnan(number))
        return 0;
    // Both int limits are exact as doubles, so clamping before the cast keeps it defined,
    // infinities included. Truncation goes towards zero: -3.7 gives -3.
    return (int)juce::jlimit(lowest, highest, std::trunc(number));
}

PresetFormat::PresetFormat(const juce::var& values, const juce::String& name) : object(new juce::DynamicObject())
{
    auto& o = getObject();
    const auto* source = values.getDynamicObject();

    if (name.isNotEmpty())
        o.setProperty("name", name);
    else if (source != nullptr && source->hasProperty("name"))
        o.setProperty("name", source->getProperty("name").toString());
    else
        o.setProperty("name", "None");

    for (const auto& key : valueKeys())
        o.setProperty(key, source != nullptr && source->hasProperty(key) ? source->getProperty(key)
                                                                         : juce::var(defaultValueFor(key)));
}

PresetFormat::PresetFormat(const PRESET& record, const juce::String& name) : object(new juce::DynamicObject())
{
    auto& o = getObject();

    if (name.isNotEmpty())
    {
        o.setProperty("name", name);
    }
    else
    {
        // A name that fills all 16 bytes has no terminator, so the scan is bounded by nameLength
        // as well as by a zero.
        int length = 0;
        while (length < PRESET::nameLength && record.name[length] != 0)
            ++length;
        o.setProperty(
            "name", juce::String(juce::CharPointer_ASCII(reinterpret_cast<const char*>(record.name)), (size_t)length));
    }

    // Property order follows the parameters, as the other constructor does.
    o.setProperty("adcLink", (int)record.adcLink);
    o.setProperty("adcL", (int)record.adcL);
    o.setProperty("adcR", (int)record.adcR);
    o.setProperty("dacLink", (int)record.dacLink);
    o.setProperty("dacL", (int)record.dacL);
    o.setProperty("dacR", (int)record.dacR);
    o.setProperty("mixWet", 63);
}

void PresetFormat::setProperties(const juce::var& values)
{
    const auto* source = values.getDynamicObject();
    if (source == nullptr)
        return;

    auto& o = getObject();
    // Only names already in the set are written, so it does not grow while being iterated. The
    // preset's "name" is among them and is replaced too.
    for (const auto& property : o.getProperties())
        if (source->hasProperty(property.name))
            o.setProperty(property.name, source->getProperty(property.name));
}

juce::String PresetFormat::getName() const
{
    return getObject().getProperty("name").toString();
}

int PresetFormatElementComparator::compareElements(const PresetFormat* a, const PresetFormat* b)
{
    const auto x = a->getName().toLowerCase();
    const auto y = b->getName().toLowerCase();
    auto p = x.getCharPointer();
    auto q = y.getCharPointer();

    // The terminating zero takes part in the comparison, so a prefix sorts first: "ab" against
    // "abc" compares 0 with 'c' and returns -1. Neither pointer moves past its terminator, because
    // a zero on either side ends the loop.
    for (;;)
    {
        const auto c = p.getAndAdvance();
        const auto d = q.getAndAdvance();
        if (c != d)
            return c < d ? -1 : 1;
        if (c == 0)
            return 0;
    }
}

//==============================================================================
std::unique_ptr<PresetFormat> PresetFiles::parse(const juce::String& text, const juce::String& fileStem)
{
    // Text JUCE's parser cannot take safely is treated like any text that is not a JSON object.
    auto values = SafeJson::parse(text, maximumNesting);

    // Only a real object counts (a var can claim to be an object and hold none).
    auto* object = values.getDynamicObject();
    if (object == nullptr)
        values = juce::var();

    // The file stem wins over the "name" key. Both are cut to 15 characters, one fewer than the
    // record's name field holds.
    auto name = fileStem.substring(0, maximumNameLength);
    if (name.isEmpty() && object != nullptr && object->hasProperty("name"))
        name = object->getProperty("name").toString().substring(0, maximumNameLength);

    return std::make_unique<PresetFormat>(values, name);
}

std::unique_ptr<PresetFormat> PresetFiles::read(const juce::File& file)
{
    juce::String text;
    // A file over the limit leaves the text empty, yet the caller still gets a preset named after
    // the file.
    if (file.getSize() <= maximumFileSize)
        text = loadUntrustedFileText(file);

    // A file called just ".zyl" has no name of its own (JUCE would call all of it the name).
    const auto fileName = file.getFileName();
    // Cuts at the last dot: "a.b.zyl" gives "a.b", and ".zyl" gives an empty stem, which sends
    // parse() to the "name" key.
    const auto dot = fileName.lastIndexOfChar('.');
    return parse(text, dot >= 0 ? fileName.substring(0, dot) : fileName);
}

void PresetFiles::loadFolder(const juce::File& folder, juce::OwnedArray<PresetFormat>& list)
{
    // Clearing deletes the presets the list owned, so earlier pointers into it become invalid,
    // even when the folder turns out not to exist.
    list.clear();
    if (!folder.isDirectory())
        return;

    PresetFormatElementComparator comparator;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.zyl", juce::File::findFiles))
        list.addSorted(comparator, read(entry.getFile()).release());
}

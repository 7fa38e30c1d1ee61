#pragma once

#include <juce_core/juce_core.h>

/** The 25-byte preset record the pedal speaks. */
struct PRESET
{
    static constexpr int size = 25;
    static constexpr int nameLength = 16;

    juce::uint8 program = 0;        // 0 for program 0, 127 for any other
    juce::uint8 name[nameLength]{}; // 8-bit characters, zero-padded
    juce::uint8 reserved = 0;
    juce::uint8 adcL = 63, adcR = 63, adcLink = 0;
    juce::uint8 dacL = 63, dacR = 63, dacLink = 0;
    juce::uint8 flags = 0; // bit 0: modified; bit 1: effect on

    enum Flags : juce::uint8
    {
        modifiedFlag = 1,
        effectOnFlag = 2
    };

    /** Reads a record from exactly `size` bytes. */
    static PRESET fromBytes(const juce::uint8* bytes);
    /** Writes the record; bytes 0 to 23 have bit 7 cleared, as the protocol requires. */
    void toBytes(juce::uint8* destination) const;
};

/** A named set of the seven values that belong to presets: both link switches, the four levels
    and the dry/wet balance. Held in a DynamicObject whose keys are the parameter IDs. */
class PresetFormat
{
public:
    /** From a JSON-like value: each key present in `values` wins over the default; the name is
        `name` unless empty, else `values`' "name", else "None". */
    PresetFormat(const juce::var& values, const juce::String& name);
    /** From a pedal record: the name is `name` unless empty, else the record's name field;
        "mixWet" is 63 since the record carries no balance. */
    PresetFormat(const PRESET& record, const juce::String& name);

    /** Sets every property the preset already has from `values`; adds none. */
    void setProperties(const juce::var& values);

    juce::String getName() const;
    const juce::var& getValues() const noexcept { return object; }
    juce::DynamicObject& getObject() const { return *object.getDynamicObject(); }

    /** The keys of the preset values, in parameter order. */
    static const juce::StringArray& valueKeys();
    static int defaultValueFor(const juce::String& key);

    /** Converts a stored value (number, boolean, text, anything) to an integer without undefined
        behaviour: out-of-range numbers saturate, NaN and non-numeric values give 0. */
    static int toInt(const juce::var& value);

private:
    juce::var object;
};

/** Orders presets by name, case-insensitively, character by character. */
struct PresetFormatElementComparator
{
    static int compareElements(const PresetFormat* a, const PresetFormat* b);
};

/** Reading user preset files (".zyl", one JSON object each). Files are read, never written. */
namespace PresetFiles
{
/** The longest file the reader parses; presets are a few hundred bytes, and anything far larger
    is not a preset (it gets the defaults, like any file that is not a JSON object). */
constexpr juce::int64 maximumFileSize = 64 * 1024;
/** The deepest nesting of arrays and objects the reader parses. */
constexpr int maximumNesting = 32;
constexpr int maximumNameLength = 15;

/** The preset of one file's text, named after the file (or, when the file has no stem, after its
    "name" key). */
std::unique_ptr<PresetFormat> parse(const juce::String& text, const juce::String& fileStem);
std::unique_ptr<PresetFormat> read(const juce::File& file);
/** Fills `list` with the folder's "*.zyl" presets (hidden files too, not recursive), sorted by
    name; a name equal to an entry goes after it. */
void loadFolder(const juce::File& folder, juce::OwnedArray<PresetFormat>& list);
} // namespace PresetFiles

#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** The application-wide "settings.xml" in the settings folder: one object per process, shared by
    every instance through a juce::SharedResourcePointer, so a switch set in one instance is what
    every other open instance reads. Each change is written at once (JUCE writes a temporary file
    beside it and renames it over the old one, so a crash leaves the old file or the new one, never
    half of either); processes that share the file take an inter-process lock while writing.
    Message thread. */
class GlobalSettings
{
public:
    static constexpr const char* fileName = "settings.xml";

    /** Opens the file in VellicorFiles::getSettingsDirectory() (created if missing; a folder that
        cannot be made leaves a file that is never written). */
    GlobalSettings();

    juce::PropertiesFile& getFile() noexcept { return *file; }

private:
    juce::InterProcessLock writeLock{"VellicorGlobalSettings"};
    std::unique_ptr<juce::PropertiesFile> file;

    JUCE_DECLARE_NON_COPYABLE(GlobalSettings)
};

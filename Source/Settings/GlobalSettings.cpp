/*
 * Creates the settings folder, then sets up the XML properties file inside it.
 */
#include "GlobalSettings.h"

#include "PluginProcessor.h"

GlobalSettings::GlobalSettings()
{
    const auto directory = VellicorFiles::getSettingsDirectory();
    (void)directory.createDirectory();

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 0; // at once
    options.commonToAllUsers = false;
    // JUCE keeps only this pointer; `writeLock` is declared before `file` and so outlives it.
    options.processLock = &writeLock;
    file = std::make_unique<juce::PropertiesFile>(directory.getChildFile(fileName), options);
}

# The plug-in formats: a thin shell over the core library that adds only the entry point.

set(VELLICOR_LV2_URI "https://quorrel-vantix.example/plugins/vellicor")

juce_add_plugin(Vellicor
    PRODUCT_NAME "Vellicor"
    COMPANY_NAME "Quorrel-Vantix"
    COMPANY_WEBSITE "https://quorrel-vantix.example"
    BUNDLE_ID "com.quorrel-vantix.vellicor"
    PLUGIN_MANUFACTURER_CODE Qvtx
    PLUGIN_CODE Vlcr
    VERSION ${PROJECT_VERSION}
    FORMATS ${VELLICOR_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx
    LV2URI "${VELLICOR_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(Vellicor PRIVATE "${CMAKE_SOURCE_DIR}/Source/PluginEntry.cpp")

# Debian's JUCE 7.0.5 writes the product name into the LV2 manifest before it reads LV2URI; naming
# the URI here keeps the manifest and the binary in agreement, or hosts refuse the plug-in.
target_compile_definitions(Vellicor PUBLIC JucePlugin_LV2URI="${VELLICOR_LV2_URI}")

target_link_libraries(Vellicor PUBLIC vellicor_core)

# The Standalone app's application class: JUCE's window and holder, started on JACK when a JACK
# server runs and no audio device was chosen before (Source/Standalone/).
if(TARGET Vellicor_Standalone)
    target_compile_definitions(Vellicor_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
    target_sources(Vellicor_Standalone PRIVATE
        "${CMAKE_SOURCE_DIR}/Source/Standalone/StandaloneApp.cpp"
        "${CMAKE_SOURCE_DIR}/Source/Standalone/StandaloneAudioSetup.cpp")
endif()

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

# JUCE 7.0.5's VST3 wrapper copies a std::vector per bus on every block (ClientBufferMapperData::
# setUpInputChannels: `const auto mapping = map[busIndex];`), an allocation on the host's audio
# thread; later JUCE takes a reference. The wrapper includes that header as
# <juce_audio_processors/format_types/juce_VST3Common.h>, so the VST3 target compiles with a copy of
# it, made here with the one-token fix, ahead of Debian's modules on its include path. Debian's
# JUCE stays the dependency; a JUCE that has the fix already is used as it is.
set(VELLICOR_VST3_COMMON "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
set(VELLICOR_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")
if(TARGET Vellicor_VST3 AND EXISTS "${VELLICOR_VST3_COMMON}")
    file(READ "${VELLICOR_VST3_COMMON}" vst3_common)
    set(vst3_copy "const auto mapping = map[busIndex];")
    string(FIND "${vst3_common}" "${vst3_copy}" vst3_copy_at)
    if(vst3_copy_at GREATER -1)
        string(REPLACE "${vst3_copy}" "const auto& mapping = map[busIndex];" vst3_common "${vst3_common}")
        file(WRITE "${VELLICOR_PATCHED_JUCE_DIR}/juce_audio_processors/format_types/juce_VST3Common.h.new"
            "${vst3_common}")
        # Rewritten only when it changes, so a reconfigure does not rebuild the wrapper.
        file(COPY_FILE "${VELLICOR_PATCHED_JUCE_DIR}/juce_audio_processors/format_types/juce_VST3Common.h.new"
            "${VELLICOR_PATCHED_JUCE_DIR}/juce_audio_processors/format_types/juce_VST3Common.h" ONLY_IF_DIFFERENT)
        target_include_directories(Vellicor_VST3 BEFORE PRIVATE "${VELLICOR_PATCHED_JUCE_DIR}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELLICOR_VST3_COMMON}")
        message(STATUS "VST3 wrapper: compiled with ${VELLICOR_PATCHED_JUCE_DIR} (no per-block copy of the bus map)")
    else()
        message(STATUS "VST3 wrapper: this JUCE's juce_VST3Common.h needs no fix")
    endif()
endif()

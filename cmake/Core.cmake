# The static core library: every piece of the system lives here. The JUCE modules are linked
# privately so that their sources compile once into this library; their include paths and
# definitions are re-exported so that the plug-in, tests, benchmarks and tools can use the headers.

file(GLOB_RECURSE VELLICOR_CORE_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/Source/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/*.h")
list(FILTER VELLICOR_CORE_SOURCES EXCLUDE REGEX "/Source/PluginEntry\\.cpp$")
# The Standalone app's own application class compiles into the Standalone target only (Plugin.cmake).
list(FILTER VELLICOR_CORE_SOURCES EXCLUDE REGEX "/Source/Standalone/")

add_library(vellicor_core STATIC ${VELLICOR_CORE_SOURCES})

target_include_directories(vellicor_core PUBLIC "${CMAKE_SOURCE_DIR}/Source")

target_compile_definitions(vellicor_core
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        VELLICOR_VERSION_STRING="${PROJECT_VERSION}"
    INTERFACE
        $<TARGET_PROPERTY:vellicor_core,COMPILE_DEFINITIONS>)

target_include_directories(vellicor_core INTERFACE
    $<TARGET_PROPERTY:vellicor_core,INCLUDE_DIRECTORIES>)

target_link_libraries(vellicor_core
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_gui_basics
        juce::juce_data_structures
        juce::juce_events
        juce::juce_core
        juce::juce_recommended_warning_flags
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::VELLICOR_SYSLIBS)

# JUCE's JACK device type (the Standalone app offers it beside ALSA). JUCE loads libjack at run
# time, so only the headers are needed to build; without them the app offers ALSA alone.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    pkg_check_modules(VELLICOR_JACK_HEADERS QUIET jack)
    if(VELLICOR_JACK_HEADERS_FOUND)
        target_compile_definitions(vellicor_core PUBLIC JUCE_JACK=1 JUCE_JACK_CLIENT_NAME="Vellicor")
        target_include_directories(vellicor_core PRIVATE ${VELLICOR_JACK_HEADERS_INCLUDE_DIRS})
    else()
        message(STATUS "JACK headers not found (libjack-jackd2-dev): the Standalone app offers ALSA only")
    endif()
endif()

set_target_properties(vellicor_core PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# GCC 12 misreads the iterator bookkeeping of JUCE 7.0.5's ListenerList as a dangling pointer, and
# JUCE 7.0.5 still calls a curl function that Debian's curl marks deprecated.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(vellicor_core PRIVATE -Wno-dangling-pointer)
endif()
set_source_files_properties("${JUCE_MODULES_DIR}/juce_core/juce_core.cpp" PROPERTIES COMPILE_OPTIONS -Wno-deprecated-declarations)

# JUCE 7.0.5's AudioBuffer gain ramps divide a float by an int sample count; clang warns about it
# where the processor instantiates them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_source_files_properties("${CMAKE_SOURCE_DIR}/Source/PluginProcessorAudio.cpp"
        PROPERTIES COMPILE_OPTIONS -Wno-implicit-int-float-conversion)
    # JUCE 7.0.5 defines its run-time-loaded libjack functions without prototypes.
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
        PROPERTIES COMPILE_OPTIONS -Wno-missing-prototypes)
endif()

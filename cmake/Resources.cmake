# The embedded resources: every editor picture (normal and double resolution) and every text face,
# compiled into one generated binary-data unit that the core library links. Nothing is read from
# disk at run time. The pictures are rendered and committed (scripts/render-artwork.sh), so a
# build needs no renderer.
#
# Included by the top-level CMakeLists.txt after vellicor_core (and, when tests are built,
# vellicor_test_support) exist. Add further embedded files to VELLICOR_RESOURCE_FILES before
# this file is included, or append to the list below.

file(GLOB VELLICOR_RESOURCE_IMAGES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Resources/Images/*.png")
list(SORT VELLICOR_RESOURCE_IMAGES)

list(APPEND VELLICOR_RESOURCE_FILES
    ${VELLICOR_RESOURCE_IMAGES}
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/FiraSans-Regular.ttf"
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/FiraSans-Light.ttf"
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/FiraSans-LightItalic.ttf"
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/FiraSans-Medium.ttf"
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/FiraSans-SemiBold.ttf"
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/FiraSans-Bold.ttf"
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/Inter-Regular.otf"
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/Inter-Medium.otf"
    "${CMAKE_SOURCE_DIR}/Resources/Fonts/Inter-Bold.otf"
    # the carried firmware image, made from firmware.txt by tools/make-firmware-image.py
    "${CMAKE_SOURCE_DIR}/Resources/Firmware/firmware.kvoi")

juce_add_binary_data(vellicor_resources
    NAMESPACE VellicorBinaryData
    HEADER_NAME VellicorBinaryData.h
    SOURCES ${VELLICOR_RESOURCE_FILES})

# The core library ends up inside the plug-in's shared objects.
set_target_properties(vellicor_resources PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
# JUCE's generated sources declare their lookup functions twice (a source property, so that it
# comes after the warning flags every target gets).
get_target_property(vellicor_generated_resources vellicor_resources SOURCES)
set_source_files_properties(${vellicor_generated_resources} PROPERTIES COMPILE_OPTIONS -Wno-redundant-decls)

# The core library may already pick these up through its own source glob; add them only once.
get_target_property(vellicor_core_sources vellicor_core SOURCES)
foreach(vellicor_resource_source
        "${CMAKE_SOURCE_DIR}/Source/LookAndFeel/ImageSelector.cpp"
        "${CMAKE_SOURCE_DIR}/Source/LookAndFeel/SpecialFonts.cpp")
    if(NOT vellicor_resource_source IN_LIST vellicor_core_sources)
        target_sources(vellicor_core PRIVATE "${vellicor_resource_source}")
    endif()
endforeach()

target_link_libraries(vellicor_core PUBLIC vellicor_resources)

if(TARGET vellicor_test_support)
    include(GoogleTest)
    file(GLOB VELLICOR_RESOURCE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/resources/*.cpp")
    add_executable(vellicor_resources_tests ${VELLICOR_RESOURCE_TEST_SOURCES})
    target_link_libraries(vellicor_resources_tests PRIVATE vellicor_test_support)
    gtest_discover_tests(vellicor_resources_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

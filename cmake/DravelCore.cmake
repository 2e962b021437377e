# One static library compiles the JUCE modules once, together with the project's own JUCE code
# (player, controls, main view); the application and every JUCE test link it.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSCODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

file(GLOB DRAVEL_CORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/player/*.cpp
  ${PROJECT_SOURCE_DIR}/app/*.cpp
  ${PROJECT_SOURCE_DIR}/app/controls/*.cpp)
list(FILTER DRAVEL_CORE_SOURCES EXCLUDE REGEX "/app/Main\\.cpp$")

add_library(dravel_core STATIC ${DRAVEL_CORE_SOURCES})

file(GLOB DRAVEL_RESOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*.png ${PROJECT_SOURCE_DIR}/resources/*.svg)
if(DRAVEL_RESOURCES)
  juce_add_binary_data(dravel_resources HEADER_NAME BinaryData.h NAMESPACE BinaryData SOURCES ${DRAVEL_RESOURCES})
  set_target_properties(dravel_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(dravel_core PUBLIC dravel_resources)
endif()

target_link_libraries(dravel_core
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
    juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_devices
    juce::juce_audio_formats juce::juce_audio_utils
  PUBLIC
    dravel_engine PkgConfig::SYSCODECS)

target_compile_definitions(dravel_core PUBLIC
  JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=1 JUCE_USE_MP3AUDIOFORMAT=1 JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_STANDALONE_APPLICATION=1 JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_APPLICATION_NAME_STRING="Dravel" JUCE_APPLICATION_VERSION_STRING="1.1")

target_include_directories(dravel_core PUBLIC
  ${PROJECT_SOURCE_DIR}/player ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/app/controls)
target_include_directories(dravel_core INTERFACE $<TARGET_PROPERTY:dravel_core,INCLUDE_DIRECTORIES>)
target_compile_definitions(dravel_core INTERFACE $<TARGET_PROPERTY:dravel_core,COMPILE_DEFINITIONS>)

# The project's own sources get the warnings; JUCE's module sources compiled into the library do not.
set_source_files_properties(${DRAVEL_CORE_SOURCES} PROPERTIES
  COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Werror")

if(DRAVEL_SANITIZE)
  # JUCE's FLAC reader shifts negative samples left (FlacReader::useSamples in
  # juce_FlacAudioFormat.cpp: `src[j] << bitsToShift`), undefined by C++17's letter though defined
  # by C++20 and by GCC, and UBSan stops every FLAC load there. It is JUCE's code, so that one check
  # is off for the module that holds it; the project's sources keep it.
  set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
    PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base)
endif()

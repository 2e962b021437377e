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
  COMPILE_OPTIONS "${DRAVEL_WARNINGS}")

# The sanitizer builds compile JUCE a second and a third time. They build it unoptimised, which
# takes a third of the time and still instruments every memory access (ASan) and every
# synchronisation (TSan), so that the project's misuse of JUCE objects is caught inside JUCE too.
# UndefinedBehaviorSanitizer checks the project's own sources only: JUCE's undefined behaviour is
# not ours to mend (its FLAC reader, for one, shifts negative samples left).
if(DRAVEL_SANITIZE OR DRAVEL_TSAN)
  file(GLOB JUCE_MODULE_SOURCES ${JUCE_MODULES_DIR}/juce_*/juce_*.cpp)
  set(juce_sanitized_options -O0)
  if(DRAVEL_SANITIZE)
    list(APPEND juce_sanitized_options -fno-sanitize=undefined)
  endif()
  set_source_files_properties(${JUCE_MODULE_SOURCES} PROPERTIES COMPILE_OPTIONS "${juce_sanitized_options}")
endif()

# The emscripten build: the same layers as the program, with the web device in place of the
# terminal, the window and SDL's sound, into a static site in ${PROJECT_BINARY_DIR}/site.
# scripts/build-web.sh sets it up: libxmp built with emcc (APPFORM_WEB_XMP, its install prefix)
# and the glyph file the native tool made from the window's font (APPFORM_WEB_FONT).
set(APPFORM_WEB_XMP "" CACHE PATH "Install prefix of libxmp built with emcc")
set(APPFORM_WEB_FONT "" CACHE FILEPATH "The glyph file (tools/vga_font_file.cpp)")
if(NOT EXISTS "${APPFORM_WEB_XMP}/include/xmp.h" OR NOT EXISTS "${APPFORM_WEB_XMP}/lib/libxmp.a")
  message(FATAL_ERROR "APPFORM_WEB_XMP must name libxmp built with emcc (scripts/build-web.sh)")
endif()
if(NOT EXISTS "${APPFORM_WEB_FONT}")
  message(FATAL_ERROR "APPFORM_WEB_FONT must name the glyph file (scripts/build-web.sh)")
endif()

add_compile_options(-Wall -Wextra -Wpedantic -sDISABLE_EXCEPTION_CATCHING=0)
if(APPFORM_WERROR)
  add_compile_options(-Werror)
endif()

function(appform_web_layer name)
  set(_sources)
  foreach(dir ${ARGN})
    file(GLOB _found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND _sources ${_found})
  endforeach()
  add_library(${name} STATIC ${_sources})
endfunction()

appform_web_layer(appform_pc pc)
target_include_directories(appform_pc PUBLIC ${PROJECT_SOURCE_DIR}/src)

# The web device, and of sound/ only the module player: its rules for the song hold here too.
appform_web_layer(appform_platform platform/web)
target_sources(appform_platform PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/sound/module_player.cpp)
target_link_libraries(appform_platform PUBLIC appform_pc)
target_include_directories(appform_platform PRIVATE ${APPFORM_WEB_XMP}/include)
# libxmp 4.5's xmp.h includes emscripten.h inside its extern "C", where C++ cannot have it: the
# header, included first, is skipped there.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/platform/sound/module_player.cpp
                            PROPERTIES COMPILE_OPTIONS "-includeemscripten.h")

appform_web_layer(appform_shell shell)
target_link_libraries(appform_shell PUBLIC appform_pc)
add_library(appform_state INTERFACE)
target_link_libraries(appform_state INTERFACE appform_pc)
appform_web_layer(appform_screens title form appfile closing)
target_link_libraries(appform_screens PUBLIC appform_shell appform_state)
target_compile_definitions(appform_screens PRIVATE
    APPFORM_CONTACT_EMAIL="${APPFORM_CONTACT_EMAIL}" APPFORM_CONTACT_NICK="${APPFORM_CONTACT_NICK}")
add_library(appform_app STATIC ${PROJECT_SOURCE_DIR}/src/app/flow.cpp)
target_link_libraries(appform_app PUBLIC appform_screens appform_platform)

set(_site ${PROJECT_BINARY_DIR}/site)
set(_library ${PROJECT_SOURCE_DIR}/src/platform/web/library_appform.js)
add_executable(appform ${PROJECT_SOURCE_DIR}/src/app/web_main.cpp)
target_link_libraries(appform PRIVATE appform_app ${APPFORM_WEB_XMP}/lib/libxmp.a)
set_target_properties(appform PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_site} SUFFIX ".js"
                                         LINK_DEPENDS ${_library})
target_link_options(appform PRIVATE
  -sDISABLE_EXCEPTION_CATCHING=0
  # The program's waits unwind it and give the browser its turn; its deepest waits need more than
  # the default 4 KB to keep their frames.
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 "-sASYNCIFY_IMPORTS=['appform_js_wait']"
  # One instance per run: a new run is a new program, its static state zero.
  -sMODULARIZE=1 -sEXPORT_NAME=createAppform -sENVIRONMENT=web -sFILESYSTEM=0
  # A stack of 1 MB (the default is 5) and 8 MB to start with, which a whole run stays within.
  -sTOTAL_STACK=1048576 -sINITIAL_MEMORY=8388608 -sALLOW_MEMORY_GROWTH=1
  "-sEXPORTED_FUNCTIONS=['_main','_appform_key','_appform_text','_appform_status','_appform_form_dirty','_appform_audio_begin','_appform_audio_render','_appform_test_screen','_appform_test_waits','_appform_test_draws','_appform_test_keys_buffered','_appform_test_song_seconds']"
  "-sEXPORTED_RUNTIME_METHODS=['stringToUTF8','stackSave','stackRestore','stackAlloc']"
  --js-library ${_library})

# The rest of the site beside the program: the page, its settings (and an example of them), the
# sound's worklet, the font, the module.
set(_site_files
    ${PROJECT_SOURCE_DIR}/src/app/web/index.html
    ${PROJECT_SOURCE_DIR}/src/app/web/page.js
    ${PROJECT_SOURCE_DIR}/src/app/web/submit.js
    ${PROJECT_SOURCE_DIR}/src/app/web/appform.json
    ${PROJECT_SOURCE_DIR}/src/app/web/appform.example.json
    ${PROJECT_SOURCE_DIR}/src/platform/web/audio-worklet.js
    ${PROJECT_SOURCE_DIR}/assets/Music.ZAV)
set(_site_outputs)
foreach(f ${_site_files})
  get_filename_component(_name ${f} NAME)
  add_custom_command(OUTPUT ${_site}/${_name} COMMAND ${CMAKE_COMMAND} -E copy ${f} ${_site}/${_name}
                     DEPENDS ${f})
  list(APPEND _site_outputs ${_site}/${_name})
endforeach()
add_custom_command(OUTPUT ${_site}/vga-9x16.bin
                   COMMAND ${CMAKE_COMMAND} -E copy ${APPFORM_WEB_FONT} ${_site}/vga-9x16.bin
                   DEPENDS ${APPFORM_WEB_FONT})
add_custom_target(site ALL DEPENDS ${_site_outputs} ${_site}/vga-9x16.bin appform)

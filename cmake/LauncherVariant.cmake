# launcher_add_variant(TARGET OUTPUT_NAME NAME [SETTINGS NAME=VALUE...] [SIGNING_KEY KEY_FILE...])
# The real launcher built once more with other build settings, for the tests that need a
# setting the main build does not have. The generated settings header (and, with SIGNING_KEY,
# the public key header) is made again in a folder of the variant's own with the settings
# given, and product/build_settings.cpp, the one file that reads them, is compiled again
# against it. Everything else is linked from the main build's libraries, so the variant
# differs from Launcher.exe in those settings alone.
include_guard(GLOBAL)

# Stops the configuration when LAUNCHER_LANGUAGE names no message block.
function(launcher_check_language value)
  if(NOT value MATCHES "^(100|200|300)$")
    message(FATAL_ERROR "LAUNCHER_LANGUAGE is \"${value}\"; it takes 100 (English), "
                        "200 (Spanish) or 300 (Traditional Chinese)")
  endif()
endfunction()

function(launcher_add_variant target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SETTINGS;SIGNING_KEY" ${ARGN})
  foreach(setting IN LISTS ARG_SETTINGS)
    if(NOT setting MATCHES "^(LAUNCHER_[A-Z_]+)=(.*)$")
      message(FATAL_ERROR "launcher_add_variant(${target}): \"${setting}\" is not NAME=VALUE")
    endif()
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  launcher_check_language("${LAUNCHER_LANGUAGE}")

  set(settings_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-settings)
  configure_file(${CMAKE_SOURCE_DIR}/product/build_values.h.in
                 ${settings_dir}/product/build_values.h @ONLY)
  if(ARG_SIGNING_KEY)
    launcher_signing_key_header("${ARG_SIGNING_KEY}" ${settings_dir})
  else()
    configure_file(${CMAKE_BINARY_DIR}/generated/product/signing_key_data.h
                   ${settings_dir}/product/signing_key_data.h COPYONLY)
  endif()
  add_executable(${target} WIN32 ${CMAKE_SOURCE_DIR}/app/main.cpp
                                 ${CMAKE_SOURCE_DIR}/product/build_settings.cpp
                                 ${CMAKE_SOURCE_DIR}/ui/launcher.rc)
  target_include_directories(${target} BEFORE PRIVATE ${settings_dir})
  target_link_libraries(${target} PRIVATE launcher_app launcher_ui launcher_warnings)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  if(MINGW)
    target_link_options(${target} PRIVATE -municode -mwindows)
  endif()
endfunction()

# launcher_add_variant(TARGET OUTPUT_NAME NAME [SETTINGS NAME=VALUE...] [SIGNING_KEY KEY_FILE...])
#                      (a list VALUE, several update hosts, is written A|B)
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

# What is wrong with `entry` as a server's address (net/server_address.h, ParseServerAddress,
# which the tests hold to the same table of cases), or "" when it is one: a bare host, or
# http:// or https://, a host, an optional :PORT and an optional path.
function(launcher_address_problem entry out_var)
  set(problem "")
  string(LENGTH "${entry}" length)
  if(length EQUAL 0)
    set(problem "is empty")
  elseif(length GREATER 255)
    set(problem "is longer than 255 characters")
  elseif(entry MATCHES "^[A-Za-z0-9._-]+$")
    # A bare host: plain HTTP on port 80, as launchers have always read it.
  elseif(NOT entry MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://")
    set(problem "is neither a host name nor an address beginning with http:// or https://")
  elseif(NOT entry MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://")
    set(problem "names a scheme the launcher does not speak; it takes http:// or https://")
  else()
    string(REGEX REPLACE "^[A-Za-z]+://" "" rest "${entry}")
    string(REGEX REPLACE "/.*$" "" authority "${rest}")
    string(LENGTH "${authority}" authority_length)
    string(SUBSTRING "${rest}" ${authority_length} -1 path)
    if(entry MATCHES "[?#]")
      set(problem "holds a query or a fragment; the launcher adds the paths it asks for")
    elseif(authority MATCHES "@")
      set(problem "holds a user name or password, which the launcher never sends")
    elseif(NOT authority MATCHES "^[A-Za-z0-9._-]+(:[0-9]+)?$")
      set(problem "has no host name or IPv4 address, or a port that is not a number")
    else()
      if(authority MATCHES ":([0-9]+)$")
        set(port "${CMAKE_MATCH_1}")
        string(LENGTH "${port}" port_length)
        if(port_length GREATER 5 OR port LESS 1 OR port GREATER 65535)
          set(problem "has a port outside 1 to 65535")
        endif()
      endif()
      string(REGEX REPLACE "%[0-9A-Fa-f][0-9A-Fa-f]" "" bare_path "${path}")
      if(problem STREQUAL "" AND NOT bare_path MATCHES "^[A-Za-z0-9._~/-]*$")
        set(problem "has a path with a character other than letters, digits, -._~/ and %XX")
      endif()
    endif()
  endif()
  set(${out_var} "${problem}" PARENT_SCOPE)
endfunction()

# Stops the configuration when the update hosts are not one to four addresses, the news host
# is no address, or the number of downloads at once is not 1 to 16.
function(launcher_check_downloads hosts connections)
  list(LENGTH hosts count)
  if(count LESS 1 OR count GREATER 4)
    message(FATAL_ERROR "LAUNCHER_UPDATE_HOST is \"${hosts}\"; it takes one to four hosts "
                        "or addresses separated by \";\"")
  endif()
  foreach(host IN LISTS hosts)
    launcher_address_problem("${host}" problem)
    if(problem)
      message(FATAL_ERROR "LAUNCHER_UPDATE_HOST: \"${host}\" ${problem}")
    endif()
  endforeach()
  if(NOT connections MATCHES "^([1-9]|1[0-6])$")
    message(FATAL_ERROR "LAUNCHER_CONNECTIONS is \"${connections}\"; it takes 1 to 16")
  endif()
endfunction()

# Stops the configuration when the news host is neither a host nor a whole address.
function(launcher_check_news news)
  launcher_address_problem("${news}" problem)
  if(problem)
    message(FATAL_ERROR "LAUNCHER_NEWS_HOST: \"${news}\" ${problem}")
  endif()
endfunction()

function(launcher_add_variant target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SETTINGS;SIGNING_KEY" ${ARGN})
  foreach(setting IN LISTS ARG_SETTINGS)
    if(NOT setting MATCHES "^(LAUNCHER_[A-Z_]+)=(.*)$")
      message(FATAL_ERROR "launcher_add_variant(${target}): \"${setting}\" is not NAME=VALUE")
    endif()
    # A list value (several update hosts) is written with "|" between its items, since ";"
    # would split the setting itself.
    string(REPLACE "|" ";" value "${CMAKE_MATCH_2}")
    set(${CMAKE_MATCH_1} "${value}")
  endforeach()
  launcher_check_language("${LAUNCHER_LANGUAGE}")
  launcher_check_downloads("${LAUNCHER_UPDATE_HOST}" "${LAUNCHER_CONNECTIONS}")
  launcher_check_news("${LAUNCHER_NEWS_HOST}")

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

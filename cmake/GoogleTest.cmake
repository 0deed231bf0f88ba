# GoogleTest is built from source with the project's own compiler, so that the cross
# build gets Windows test programs and the sanitizer build gets instrumented ones.
set(GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source tree (Debian: package googletest)")
if(NOT EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${GTEST_SOURCE_DIR}; set GTEST_SOURCE_DIR or LAUNCHER_BUILD_TESTS=OFF")
endif()
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# launcher_add_gtest(NAME SOURCES... LIBS ... [NETWORK]): one test program, one CTest entry per
# case. Windows test programs run under Wine inside the isolation harness, which gives each run
# its own network namespace and Wine prefix; a native one that serves or fetches on loopback
# (NETWORK) runs in a network namespace of its own too.
function(launcher_add_gtest name)
  cmake_parse_arguments(ARG "NETWORK" "" "SOURCES;LIBS;ISOLATE_ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main launcher_warnings)
  if(WIN32)
    add_test(NAME ${name}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/harness/isolate.py
                     --name ${name} ${ARG_ISOLATE_ARGS} -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  elseif(ARG_NETWORK)
    add_test(NAME ${name}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/harness/isolate.py
                     --name ${name} --native -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "LAUNCHER_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# launcher_add_e2e(NAME SCRIPT [ISOLATE_ARGS ...]): a Python test of the whole program under
# Wine, run inside its own isolated world (tests/harness/isolate.py).
function(launcher_add_e2e name script)
  cmake_parse_arguments(ARG "" "" "ISOLATE_ARGS" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/harness/isolate.py
                   --name ${name} ${ARG_ISOLATE_ARGS} -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "LAUNCHER_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

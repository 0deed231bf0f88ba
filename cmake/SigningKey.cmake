# launcher_signing_key_header(KEY_FILES OUT_DIR): writes OUT_DIR/product/signing_key_data.h, the
# public keys that product/build_settings.cpp compiles into the launcher. KEY_FILES is a list
# (empty: no key). Runs at configure time, again whenever a key file changes; a wrong key
# stops the configuration with the reason.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(launcher_signing_key_header key_files out_dir)
  set(keys)
  foreach(key_file IN LISTS key_files)
    get_filename_component(key_file "${key_file}" ABSOLUTE)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_file})
    list(APPEND keys ${key_file})
  endforeach()
  file(MAKE_DIRECTORY ${out_dir}/product)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/signing_key.py
                          ${out_dir}/product/signing_key_data.h ${keys}
                  RESULT_VARIABLE result ERROR_VARIABLE problem)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "LAUNCHER_SIGNING_KEY: ${problem}")
  endif()
endfunction()

# The release a publisher takes away: `cmake --install` puts it in this layout below the prefix,
# and `cpack -G ZIP` packs the same layout as varnobee-launcher.zip.
#
#   launcher/Launcher.exe                  the program to ship in the game's installer
#   tools/windows/make-version-list.exe    the publisher's tool, for Windows
#   tools/linux/make-version-list          the same tool for Linux (native or cross build)
#   tools/wine/cjk-dialog-font.reg         the font replacement for trying a release under Wine
#   docs/*.md, README.md                   the guides
include_guard(GLOBAL)

if(WIN32)
  install(TARGETS Launcher RUNTIME DESTINATION launcher)
  install(TARGETS make-version-list RUNTIME DESTINATION tools/windows)
else()
  install(TARGETS make-version-list RUNTIME DESTINATION tools/linux)
endif()
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_HOST_WIN32)
  # Built by the cross build for the build machine (tools/CMakeLists.txt).
  install(PROGRAMS ${CMAKE_BINARY_DIR}/host-tools/bin/make-version-list DESTINATION tools/linux)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/tools/wine/cjk-dialog-font.reg DESTINATION tools/wine)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME varnobee-launcher)
set(CPACK_PACKAGE_FILE_NAME varnobee-launcher)
set(CPACK_PACKAGE_VENDOR Quelmo)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Varnobee launcher, the publisher's tool and the guides")
include(CPack)

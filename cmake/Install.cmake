# What `cmake --install <build> --prefix <dir>` puts where (tools/install.sh
# runs it): the program in bin, the two libraries in lib (found through the
# program's run path), the resources in share/larkspan/<bundle> where
# plat::Bundle looks for them beside the program, and the desktop entry and
# icon where the desktop finds them. The entry starts the installed program
# by its full path, so note links work whether or not bin is on PATH.
include(GNUInstallDirs)

set_target_properties(vardelle PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_target_properties(Orvane Platform PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS vardelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS Orvane Platform LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
# The web engine, media codec, network information, printing and keyring
# modules, loaded by libPlatform from beside itself.
install(TARGETS PlatformWebEngine PlatformMediaCodecs PlatformNetworkInfo PlatformPrinting PlatformKeyring
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(_share ${CMAKE_INSTALL_DATADIR}/larkspan)
# The framework's resources: the sources' files, less what only the build
# reads, then what the build made (the web pages and their scripts).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Orvane/Resources/ DESTINATION ${_share}/Orvane
        PATTERN "*.in" EXCLUDE PATTERN "*.cmake" EXCLUDE PATTERN "package.json" EXCLUDE
        PATTERN "package-lock.json" EXCLUDE PATTERN "page-protocol.js" EXCLUDE)
install(DIRECTORY ${PROJECT_BINARY_DIR}/Orvane/Resources/ DESTINATION ${_share}/Orvane)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Vardelle/Resources/ DESTINATION ${_share}/Vardelle)

install(FILES ${PROJECT_SOURCE_DIR}/Vardelle/Resources/larkspan.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The entry is written at install time, when the prefix is known
# (cmake/InstallDesktopEntry.cmake).
install(CODE "
  set(LARKSPAN_ENTRY_SOURCE \"${PROJECT_SOURCE_DIR}/Vardelle/Resources/larkspan.desktop\")
  set(LARKSPAN_ENTRY_WORK \"${PROJECT_BINARY_DIR}/install-entry\")
  set(LARKSPAN_PROGRAM \"${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:vardelle>\")
  set(LARKSPAN_APPLICATIONS \"${CMAKE_INSTALL_DATADIR}/applications\")
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)

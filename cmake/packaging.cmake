# Packages to install: a Debian package on Linux, a zip on Windows. `scripts/package` builds them
# with CPack, each into the build tree it comes from.

# The packages need only the programs, the sample package and their data; making a package
# builds nothing else (the tests and benchmarks stay out of it).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_NAME veltra-updater)
set(CPACK_PACKAGE_VENDOR "Veltra")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updater and service tool for the Veltra measuring instrument")
set(CPACK_STRIP_FILES ON)
set(sample_package_name UpdateAppImg.bin)

if(WIN32)
  # One folder to unpack anywhere: the two programs, the starter of the window in training mode,
  # the sample package beside them (their default), and how to start.
  install(TARGETS veltra-updater veltra veltra-training RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/${sample_package_name} DESTINATION .)
  configure_file(${CMAKE_SOURCE_DIR}/resources/windows-readme.txt
                 ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  # The trusted keys' folder ships without a key: a site adds its own.
  configure_file(${CMAKE_SOURCE_DIR}/resources/keys-readme.txt ${CMAKE_BINARY_DIR}/keys-README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/keys-README.txt DESTINATION keys RENAME README.txt)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(windows_flavour win64)
  else()
    set(windows_flavour win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${windows_flavour})
  include(CPack)
  return()
endif()

# Linux: the window and the command line live in /usr/lib/veltra beside the sample package,
# which they load from their own directory by default; /usr/bin holds links to them (the
# programs find their directory through /proc/self/exe, which names the link's target).
set(program_dir lib/veltra)
if(TARGET veltra-updater)
  install(TARGETS veltra-updater RUNTIME DESTINATION ${program_dir})
endif()
install(TARGETS veltra RUNTIME DESTINATION ${program_dir})
install(FILES ${CMAKE_BINARY_DIR}/${sample_package_name} DESTINATION ${program_dir})
# The trusted keys' folder beside the programs ships without a key: a site adds its own.
install(FILES resources/keys-readme.txt DESTINATION ${program_dir}/keys RENAME README.txt)
install(TARGETS veltra-sim RUNTIME DESTINATION bin)

set(link_dir ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${link_dir})
set(linked_programs veltra)
if(TARGET veltra-updater)
  list(APPEND linked_programs veltra-updater)
endif()
foreach(program IN LISTS linked_programs)
  file(CREATE_LINK ../${program_dir}/${program} ${link_dir}/${program} SYMBOLIC)
  install(FILES ${link_dir}/${program} DESTINATION bin)
endforeach()

# The applications menu entry with the instrument's icon.
if(TARGET veltra-updater)
  find_program(VELTRA_CONVERT NAMES convert REQUIRED)
  set(icon_xpm ${CMAKE_BINARY_DIR}/veltra-updater.xpm)
  set(icon_png ${CMAKE_BINARY_DIR}/veltra-updater.png)
  add_custom_command(
    OUTPUT ${icon_xpm}
    COMMAND veltra_make_icon_xpm ${icon_xpm}
    DEPENDS veltra_make_icon_xpm
    COMMENT "Writing the program's icon"
    VERBATIM)
  # The icon is drawn for 32 pixels; menus want larger ones, so each pixel becomes a square.
  add_custom_command(
    OUTPUT ${icon_png}
    COMMAND ${VELTRA_CONVERT} ${icon_xpm} -filter point -resize 128x128 ${icon_png}
    DEPENDS ${icon_xpm}
    COMMENT "Scaling the program's icon for the applications menu"
    VERBATIM)
  add_custom_target(veltra_desktop_icon ALL DEPENDS ${icon_xpm} ${icon_png})
  install(FILES resources/veltra-updater.desktop DESTINATION share/applications)
  install(FILES ${icon_png} DESTINATION share/icons/hicolor/128x128/apps)
  install(FILES ${icon_xpm} DESTINATION share/pixmaps)
endif()
install(FILES README.md DESTINATION share/doc/veltra-updater)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Veltra service tools <service@veltra.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Below the summary line: one string, since CMake would join parts with ';'.
# Lines of at most 80 characters, as Debian's tools want them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "veltra-updater (the window), veltra (the command line) and
veltra-sim (a simulated instrument for training and testing), with a sample
firmware package.")
# The Qt 6 and C++ runtime libraries the programs link, as the system's packages name them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

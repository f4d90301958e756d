# Installation (`cmake --install`) and the Debian package (`cpack -G DEB`, made by scripts/package).
# Included by the top CMakeLists.txt once the programs are defined.
include(GNUInstallDirs)

set(QUORVEL_APP_ID org.quorvel.Quorvel)
foreach(program quorvel quorvel-cli quorvel-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES data/${QUORVEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${QUORVEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icons/${QUORVEL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/icons/${QUORVEL_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# A manual page for each program, made from its --help text (help2man, when installed).
find_program(QUORVEL_HELP2MAN help2man)
find_program(QUORVEL_GZIP gzip)
if(QUORVEL_HELP2MAN AND QUORVEL_GZIP AND NOT CMAKE_CROSSCOMPILING)
  set(QUORVEL_MAN_DESCRIPTIONS_quorvel "desktop host program for road-traffic signal controllers")
  set(QUORVEL_MAN_DESCRIPTIONS_quorvel-cli "run one signal controller operation or snapshot")
  set(QUORVEL_MAN_DESCRIPTIONS_quorvel-sim "simulated road-traffic signal controller")
  set(pages)
  foreach(program quorvel quorvel-cli quorvel-sim)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${QUORVEL_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION}
              --name=${QUORVEL_MAN_DESCRIPTIONS_${program}}
              --output=${CMAKE_BINARY_DIR}/man/${program}.1 $<TARGET_FILE:${program}>
      COMMAND ${QUORVEL_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/${program}.1
      DEPENDS ${program}
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(quorvel_man ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The package's documentation: the copyright notice and the changelog, as Debian keeps them.
set(QUORVEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorvel)
install(FILES data/copyright DESTINATION ${QUORVEL_DOC_DIR})
if(QUORVEL_GZIP)
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/data/changelog ${CMAKE_BINARY_DIR}/changelog
    COMMAND ${QUORVEL_GZIP} -9nf ${CMAKE_BINARY_DIR}/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog
    VERBATIM)
  add_custom_target(quorvel_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${QUORVEL_DOC_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Quorvel developers <developers@quorvel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host program for road-traffic signal controllers")
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps a list of road-traffic signal controllers that speak the GB/T 20999-2017\n\
frame protocol over a 9600-baud serial line or UDP, shows which are online,\n\
monitors them live, takes manual control and reads and writes their\n\
configuration. With a command-line client for scripts and a simulated\n\
controller for training and tests.")
set(CPACK_PACKAGE_FILE_NAME quorvel_${PROJECT_VERSION}_amd64)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# Installing and packaging. Every file belongs to a component:
#   dirhead  the command, its man page, the README with its documents, the
#            example and the systemd units;
#   view     dirhead-view and its man page (only when it is built).
# On Linux these install rules are all there is: the Debian packages are
# made from debian/ by dpkg-buildpackage, which installs with them into
# debian/tmp and shares the files out between its two packages. On Windows
# CPack makes one ZIP of everything.

# The README links to these, by paths relative to it: they go beside it.
set(DIRHEAD_DOCS
  docs/developers.md
  docs/headers.png
  docs/monitoring.md
  docs/packaging.md
  docs/performance.md
  docs/platforms.md
  docs/reliability.md
  docs/scheduling.md
)

if(WIN32)
  # dirhead-VERSION-win64.zip: one folder of that name holding dirhead.exe,
  # the manual as text, the README with its documents, the licence and the
  # example, to unpack anywhere. The runtime is linked in, so nothing else is needed.
  install(TARGETS dirhead RUNTIME DESTINATION . COMPONENT dirhead)
  install(FILES README.md LICENSE DESTINATION . COMPONENT dirhead)
  install(FILES ${DIRHEAD_DOCS} DESTINATION docs COMPONENT dirhead)
  install(DIRECTORY examples/ DESTINATION examples COMPONENT dirhead)
  # The manual as dirhead.txt, rendered here from the man page by groff.
  find_program(GROFF_PROGRAM groff)
  if(NOT GROFF_PROGRAM)
    message(FATAL_ERROR "groff renders the manual for the ZIP: "
                        "apt-get install groff-base, then configure again")
  endif()
  set(manual_text ${CMAKE_BINARY_DIR}/packaging/dirhead.txt)
  add_custom_command(
    OUTPUT ${manual_text}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF_PROGRAM}
            -DSOURCE=${CMAKE_SOURCE_DIR}/man/dirhead.1 -DOUTPUT=${manual_text}
            -P ${CMAKE_SOURCE_DIR}/packaging/render_manual.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/man/dirhead.1
            ${CMAKE_SOURCE_DIR}/packaging/render_manual.cmake
    VERBATIM)
  add_custom_target(manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} DESTINATION . COMPONENT dirhead)
  set(CPACK_PACKAGE_NAME dirhead)
  set(CPACK_PACKAGE_VENDOR "the dirhead developers")
  set(CPACK_PACKAGE_FILE_NAME dirhead-${PROJECT_VERSION}-win64)
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS dirhead RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT dirhead)
install(FILES man/dirhead.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT dirhead)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dirhead
        COMPONENT dirhead)
install(FILES ${DIRHEAD_DOCS} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dirhead/docs
        COMPONENT dirhead)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dirhead/examples
        COMPONENT dirhead)
# The units that run it nightly in one area each, installed but not enabled:
# the operator enables the timer of each area. Debian 12 keeps packaged
# units in /lib, whatever the prefix; an install below another prefix, by a
# user who may not write /lib, names a folder relative to it.
set(DIRHEAD_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE STRING
    "Where the systemd units go: an absolute folder, or one below the prefix")
install(FILES packaging/dirhead@.service packaging/dirhead@.timer
        DESTINATION ${DIRHEAD_SYSTEMD_UNIT_DIR} COMPONENT dirhead)

if(DIRHEAD_VIEW)
  install(TARGETS dirhead-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT view)
  install(FILES man/dirhead-view.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT view)
endif()

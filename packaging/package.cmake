# Installing and packaging. Every file belongs to a component, and each
# component is one package:
#   dirhead  the command, its man page, the README with its documents, the
#            example and the systemd units;
#   view     dirhead-view and its man page (only when it is built).
# A target platform picks the components it builds and the CPack generator
# that suits it; on Debian that is one .deb per component, on Windows one
# ZIP.

# The README links to these, by paths relative to it: they go beside it.
set(DIRHEAD_DOCS
  docs/developers.md
  docs/headers.png
  docs/packaging.md
  docs/performance.md
  docs/platforms.md
  docs/reliability.md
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

set(DIRHEAD_MAINTAINER
    "dirhead maintainers <maintainers@users.noreply.c-seed-5f07e078.example>"
    CACHE STRING "The Maintainer field of the packages: Name <address>")

# Man pages and changelogs are installed compressed, as Debian wants them:
# gzip -n leaves out the name and time, so the bytes depend on the text
# alone.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(dirhead_compressed source output)
  get_filename_component(uncompressed ${output} NAME_WLE)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${uncompressed}
    COMMAND ${GZIP_PROGRAM} -9 -n -f ${folder}/${uncompressed}
    DEPENDS ${source}
    VERBATIM)
endfunction()
set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)
dirhead_compressed(${CMAKE_SOURCE_DIR}/man/dirhead.1 ${packaging_dir}/dirhead.1.gz)
dirhead_compressed(${CMAKE_SOURCE_DIR}/man/dirhead-view.1
                   ${packaging_dir}/dirhead-view.1.gz)
dirhead_compressed(${CMAKE_SOURCE_DIR}/packaging/changelog
                   ${packaging_dir}/changelog.gz)
add_custom_target(compressed_docs ALL DEPENDS
  ${packaging_dir}/dirhead.1.gz ${packaging_dir}/dirhead-view.1.gz
  ${packaging_dir}/changelog.gz)

# The files every package carries in its own documentation folder.
function(dirhead_package_docs component package)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
                ${packaging_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endfunction()

install(TARGETS dirhead RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT dirhead)
install(FILES ${packaging_dir}/dirhead.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT dirhead)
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
dirhead_package_docs(dirhead dirhead)
set(CPACK_COMPONENTS_ALL dirhead)

if(DIRHEAD_VIEW)
  install(TARGETS dirhead-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT view)
  install(FILES ${packaging_dir}/dirhead-view.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT view)
  dirhead_package_docs(view dirhead-view)
  list(APPEND CPACK_COMPONENTS_ALL view)
endif()

set(CPACK_PACKAGE_NAME dirhead)
set(CPACK_PACKAGE_VENDOR "the dirhead developers")
set(CPACK_PACKAGE_CONTACT "${DIRHEAD_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# Debian: one package per component, their Depends found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIRHEAD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE dirhead)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps knows the host's libraries only. The cross build links
  # everything in, the C library too (cmake/aarch64-linux-gnu.cmake), so
  # its package depends on nothing.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  install(FILES packaging/static.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME dirhead COMPONENT dirhead)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
endif()
set(CPACK_DEBIAN_DIRHEAD_PACKAGE_NAME dirhead)
set(CPACK_DEBIAN_DIRHEAD_PACKAGE_SUGGESTS dirhead-view)
set(CPACK_DEBIAN_DIRHEAD_DESCRIPTION
  "coloured header files for numbered file directories
dirhead reads ZEB.CFG and, for every directory named there, counts the
files of its listing file, totals their sizes and writes a header file:
seven lines of code page 437 box art with @X colour codes, showing the
directory's number and description, two titles, the file count, the size
in kilobytes and the date. A host that shows the headers to its callers
turns the codes into colours.

dirhead asks nothing and is meant to run unattended, for example nightly
from cron. Every file it writes is replaced whole or not at all.")
set(CPACK_DEBIAN_VIEW_PACKAGE_NAME dirhead-view)
set(CPACK_DEBIAN_VIEW_DESCRIPTION
  "show files with @X colour codes in the terminal or as a picture
dirhead-view shows the header files dirhead writes, or any other file with
@X attribute codes, the way the host that displays them does: in the
terminal, each code becomes the colour it stands for and the code page 437
box characters are shown as Unicode.

With --png it draws the files into one PNG picture in the PC font,
through libansilove.")
# Without these tools CPack would leave the Depends fields out and still
# succeed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/check_deb_tools.cmake)

include(CPack)

# Runs in CPack before each package is made. The Debian packages take their
# Depends from dpkg-shlibdeps, which needs file to find the binaries;
# without either CPack writes no Depends field and still succeeds.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool dpkg-shlibdeps file)
    execute_process(COMMAND ${tool} --version RESULT_VARIABLE status
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${tool} does not run: the packages would list "
                          "no dependencies (apt-get install dpkg-dev file)")
    endif()
  endforeach()
endif()

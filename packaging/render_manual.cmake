# Renders a man page as plain text for the Windows ZIP, where no man
# command reads it: groff's ASCII output without overstriking, so that
# bold and underlined words are plain letters, and with CR LF line ends,
# so that every Windows editor shows its lines.
# cmake -DGROFF=... -DSOURCE=page.1 -DOUTPUT=page.txt -P render_manual.cmake
execute_process(
  COMMAND ${GROFF} -t -man -Tascii -ww -P-c -P-b -P-o -P-u ${SOURCE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${SOURCE}: ${status}\n${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")

# Writes a text file as a Windows board's operator reads it, in Notepad or
# with TYPE: UTF-8, CR LF line ends.  With GROFF set, INPUT is a manual page
# rendered as plain text first (no overstrike for bold or underline: the box
# drawing of the screens it shows needs UTF-8).
#   cmake -DINPUT=README.md -DOUTPUT=README.txt [-DGROFF=groff] -P windows-text.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou ${INPUT}
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
  if(failed OR warnings)
    message(FATAL_ERROR "${INPUT}: groff could not render it: ${warnings}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")

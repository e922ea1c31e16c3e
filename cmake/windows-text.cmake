# Writes a text file as a Windows board's operator reads it, in Notepad or
# with TYPE on a console of code page 437: CP437 bytes, CR LF line ends.
# With GROFF set, INPUT is a manual page rendered as plain text first (no
# overstrike for bold or underline); the box drawing of the screens it
# shows is CP437's own.  Characters CP437 lacks become their plain ASCII
# look-alikes; any other one stops the build, naming the file.  The page
# is rendered with the number register W set (-rW1): the pages hold their
# Windows text under .if \n[W] and their Linux text, which man shows,
# under .if !\n[W], one source for both.
#   cmake -DINPUT=README.txt -DOUTPUT=README.txt -DICONV=iconv [-DGROFF=groff] -P windows-text.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -rW1 -P-cbou ${INPUT}
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
  if(failed OR warnings)
    message(FATAL_ERROR "${INPUT}: groff could not render it: ${warnings}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
# groff's hyphens and dashes, and typographic quotes; and the pictures a
# DOS console shows for control codes, whose CP437 bytes are the codes
# themselves and would act in a text file.
foreach(pair "‐=-" "‑=-" "−=-" "–=-" "—=--" "‘='" "’='" "“=\"" "”=\"" "…=..." "×=x"
             "♪=(a note)" "◘=(a box)" "○=(a ring)" "◙=(a ringed box)" "•=(a dot)" "←=(a left arrow)")
  string(FIND "${pair}" "=" cut)
  string(SUBSTRING "${pair}" 0 ${cut} from)
  math(EXPR cut "${cut} + 1")
  string(SUBSTRING "${pair}" ${cut} -1 to)
  string(REPLACE "${from}" "${to}" text "${text}")
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT}.utf8 "${text}")
execute_process(COMMAND ${ICONV} -f UTF-8 -t CP437 INPUT_FILE ${OUTPUT}.utf8 OUTPUT_FILE ${OUTPUT}
                ERROR_VARIABLE refused RESULT_VARIABLE failed)
file(REMOVE ${OUTPUT}.utf8)
if(failed)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${INPUT}: a character code page 437 lacks: ${refused}")
endif()

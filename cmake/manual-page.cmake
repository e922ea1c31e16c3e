# Writes a manual page with the kit's version in its footer: the fourth
# field of its .TH line, "GIF note kit", becomes "GIF note kit VERSION".
#   cmake -DPAGE=in.1 -DOUTPUT=out.1 -DVERSION=1.0 -P manual-page.cmake
file(READ ${PAGE} text)
set(title_line "^(\\.TH [A-Z][-A-Z]* [0-9] \"[^\"]*\" \"GIF note kit)(\")")
if(NOT text MATCHES "${title_line}")
  message(FATAL_ERROR "${PAGE}: its first line is not .TH NAME SECTION \"DATE\" \"GIF note kit\" ...")
endif()
string(REGEX REPLACE "${title_line}" "\\1 ${VERSION}\\2" text "${text}")
file(WRITE ${OUTPUT} "${text}")

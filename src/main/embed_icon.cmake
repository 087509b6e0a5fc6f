# Writes the application icon into a C++ source as bytes.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from icons/icon.png. Do not edit.\n#include \"main/page_assets.h\"\n\nstd::vector<unsigned char> orv::app::application_icon_png() {\n  return {${bytes}};\n}\n")

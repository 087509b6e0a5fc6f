# Writes the public root authorities into a C++ source: the program trusts exactly these, never
# the system's store at run time.
file(READ ${INPUT} pem)
string(LENGTH "${pem}" length)
if(length LESS 1000)
  message(FATAL_ERROR "${INPUT} holds no root certificates")
endif()
# A raw string literal in pieces (compilers limit the length of one literal).
set(pieces "")
set(offset 0)
while(offset LESS length)
  string(SUBSTRING "${pem}" ${offset} 60000 piece)
  string(APPEND pieces "  R\"orvessa-roots(${piece})orvessa-roots\"\n")
  math(EXPR offset "${offset} + 60000")
endwhile()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}. Do not edit.\n#include <string>\n\nnamespace orv::app {\n\nconst std::string& public_root_certificates() {\n  static const std::string roots = std::string(\n${pieces}  );\n  return roots;\n}\n\n}  // namespace orv::app\n")

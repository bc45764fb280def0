# Build-time step: writes a C++ source that defines NAMESPACE::Localizations, the table of every
# .ftl file below INPUT_DIR keyed by its relative path ("en/<domain>.ftl").
# Run as: cmake -DINPUT_DIR=... -DOUTPUT=... -DNAMESPACE=... -P EmbedLocalizations.cmake
file(GLOB_RECURSE files RELATIVE "${INPUT_DIR}" "${INPUT_DIR}/*.ftl")
list(SORT files)
set(out "// Generated from ${INPUT_DIR} at build time: do not edit.\n")
string(APPEND out "#include \"vuq_base/localization.hpp\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ "${INPUT_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Every byte as \xHH: a hex escape always ends at the next backslash.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND out "constexpr char file${index}[] = \"${escaped}\";\n")
  string(APPEND table "    {\"${rel}\", std::string_view(file${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "constexpr vuq_base::localization::EmbeddedFile files[] = {\n${table}};\n")
string(APPEND out "} // namespace\n\nnamespace ${NAMESPACE} {\n")
# Declared extern first: a namespace-scope const would otherwise be local to this file.
string(APPEND out "extern const vuq_base::localization::EmbeddedFiles Localizations;\n")
string(APPEND out "constinit const vuq_base::localization::EmbeddedFiles Localizations{files};\n")
string(APPEND out "} // namespace ${NAMESPACE}\n")
# Rewrite only on change, so dependants are not rebuilt for nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL out)
  file(WRITE "${OUTPUT}" "${out}")
endif()

# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<function> -DHEADER=<include> -P bytes_to_cpp.cmake
# Writes a C++ source that defines `std::span<const unsigned char> NAME()` over the file's bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initialiser into lines of 32 bytes so compilers and editors stay comfortable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace pellwick::tray {\nnamespace {\n"
  "alignas(8) const unsigned char kBytes[${size}] = {\n${bytes}\n};\n"
  "}  // namespace\n\n"
  "std::span<const unsigned char> ${NAME}() { return {kBytes, sizeof kBytes}; }\n\n"
  "}  // namespace pellwick::tray\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=RESNAME -DFUNCTION=ns::Func -DHEADER=h -P EmbedResource.cmake
# Writes a C++ source that holds INPUT's bytes and a function FUNCTION()
# registering them as the linked resource NAME (see win32_resources.h).
file(READ "${INPUT}" hex HEX)
get_filename_component(input_name "${INPUT}" NAME)
string(LENGTH "${hex}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([A-Za-z_0-9]+)$" _ "${FUNCTION}")
set(ns "${CMAKE_MATCH_1}")
set(fn "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${input_name}; do not edit.
#include \"${HEADER}\"
#include \"win32_resources.h\"

namespace ${ns} {

namespace {
const std::uint8_t kData[] = {
${bytes}
};
}  // namespace

void ${fn}() {
  static const bool registered = [] {
    win32::RegisterResource(\"${NAME}\", kData, sizeof kData);
    return true;
  }();
  (void)registered;
}

}  // namespace ${ns}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

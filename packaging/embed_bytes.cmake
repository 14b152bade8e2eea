# vellumor_embed_bytes(INPUT file OUTPUT source SECTION name SYMBOL name)
# Writes a C++ source that places the exact bytes of INPUT (no terminator added) in the ELF section
# SECTION of whatever links it, where `objcopy --dump-section SECTION=out` reads them back.
function(vellumor_embed_bytes)
  cmake_parse_arguments(ARG "" "INPUT;OUTPUT;SECTION;SYMBOL" "" ${ARGN})
  file(READ "${ARG_INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  file(CONFIGURE OUTPUT "${ARG_OUTPUT}" CONTENT
"// Generated from ${ARG_INPUT}; do not edit.
// Kept even though nothing refers to it, by the compiler (used) and by a linker that drops unused
// sections (retain): it is read from the executable file, not by the program.
extern const unsigned char ${ARG_SYMBOL}[];
[[gnu::used, gnu::retain, gnu::section(\"${ARG_SECTION}\")]] const unsigned char ${ARG_SYMBOL}[] = {
    ${bytes}
};
" @ONLY)
endfunction()

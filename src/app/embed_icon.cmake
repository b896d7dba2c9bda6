# Writes the bytes of IN as a C++ array behind window_icon_png().
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "#include <span>\nnamespace ravelbox::app {\nnamespace { const unsigned char kIcon[] = {${bytes}}; }\n"
  "std::span<const unsigned char> window_icon_png() { return kIcon; }\n}\n")

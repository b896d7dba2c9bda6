// Upper halves of the single-byte character sets decoded without ICU. Bytes below 0x80 are ASCII
// in both.
#include "names/name_encoding.h"

namespace ravelbox {

// Code page 437, the character set of the IBM PC, which old ZIP and LHA writers used for names.
const std::array<char16_t, 128> kIbm437UpperHalf = {
    // 0x80
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 0x90
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 0xA0
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 0xB0
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 0xC0
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 0xD0
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xE0
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 0xF0
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// ISO-8859-16 (Latin-10, South-Eastern European): C1 controls, then the graphic characters.
const std::array<char16_t, 128> kIso8859_16UpperHalf = {
    // 0x80, 0x90: C1 controls, as themselves
    u'\u0080', u'\u0081', u'\u0082', u'\u0083', u'\u0084', u'\u0085', u'\u0086', u'\u0087',
    u'\u0088', u'\u0089', u'\u008A', u'\u008B', u'\u008C', u'\u008D', u'\u008E', u'\u008F',
    u'\u0090', u'\u0091', u'\u0092', u'\u0093', u'\u0094', u'\u0095', u'\u0096', u'\u0097',
    u'\u0098', u'\u0099', u'\u009A', u'\u009B', u'\u009C', u'\u009D', u'\u009E', u'\u009F',
    // 0xA0
    u'\u00A0', u'\u0104', u'\u0105', u'\u0141', u'\u20AC', u'\u201E', u'\u0160', u'\u00A7',
    u'\u0161', u'\u00A9', u'\u0218', u'\u00AB', u'\u0179', u'\u00AD', u'\u017A', u'\u017B',
    // 0xB0
    u'\u00B0', u'\u00B1', u'\u010C', u'\u0142', u'\u017D', u'\u201D', u'\u00B6', u'\u00B7',
    u'\u017E', u'\u010D', u'\u0219', u'\u00BB', u'\u0152', u'\u0153', u'\u0178', u'\u017C',
    // 0xC0
    u'\u00C0', u'\u00C1', u'\u00C2', u'\u0102', u'\u00C4', u'\u0106', u'\u00C6', u'\u00C7',
    u'\u00C8', u'\u00C9', u'\u00CA', u'\u00CB', u'\u00CC', u'\u00CD', u'\u00CE', u'\u00CF',
    // 0xD0
    u'\u0110', u'\u0143', u'\u00D2', u'\u00D3', u'\u00D4', u'\u0150', u'\u00D6', u'\u015A',
    u'\u0170', u'\u00D9', u'\u00DA', u'\u00DB', u'\u00DC', u'\u0118', u'\u021A', u'\u00DF',
    // 0xE0
    u'\u00E0', u'\u00E1', u'\u00E2', u'\u0103', u'\u00E4', u'\u0107', u'\u00E6', u'\u00E7',
    u'\u00E8', u'\u00E9', u'\u00EA', u'\u00EB', u'\u00EC', u'\u00ED', u'\u00EE', u'\u00EF',
    // 0xF0
    u'\u0111', u'\u0144', u'\u00F2', u'\u00F3', u'\u00F4', u'\u0151', u'\u00F6', u'\u015B',
    u'\u0171', u'\u00F9', u'\u00FA', u'\u00FB', u'\u00FC', u'\u0119', u'\u021B', u'\u00FF',
};

}  // namespace ravelbox

// Entry names stored as bare bytes: the character sets they may be written in, how such bytes
// become text, and the automatic choice of a listing's name encoding.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ravelbox/listing.h"

namespace ravelbox {

// The Encoding Standard's canonical name of the character set a label names ("sjis" gives
// "Shift_JIS", "utf8" gives "UTF-8"); white space at both ends and ASCII letter case are ignored.
// The labels of the standard's "replacement" set give nothing: decoding a name with it would turn
// the whole name into one U+FFFD, so every name of a listing would collide.
std::optional<std::string_view> canonical_charset(std::string_view label);

// Every canonical name canonical_charset can give, UTF-8 included, in the standard's order.
std::span<const std::string_view> known_charsets();

// Code page 437's upper half (bytes 0x80 to 0xFF), as code points.
extern const std::array<char16_t, 128> kIbm437UpperHalf;
// ISO-8859-16's upper half; ICU as shipped here has no converter for it.
extern const std::array<char16_t, 128> kIso8859_16UpperHalf;

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value past U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// Bytes decoded under one character set, with whether any malformed sequence was met.
struct DecodedName {
    std::string text;
    bool clean = true;
};

// A decoder for one encoding, meant to be reused for every name of a listing. No byte-order
// mark is detected or removed; each malformed sequence becomes one U+FFFD. A character set that
// cannot be opened decodes as UTF-8, never clean, so names still come out as text.
class CharsetDecoder {
public:
    explicit CharsetDecoder(const NameEncoding& encoding);
    ~CharsetDecoder();
    CharsetDecoder(CharsetDecoder&&) noexcept;
    CharsetDecoder& operator=(CharsetDecoder&&) noexcept;

    DecodedName decode(std::string_view bytes);
    // Whether every string decodes without a malformed sequence.
    bool decodes_cleanly(std::span<const std::string_view> names);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A name or link target as text: Utf8 names unchanged; in an automatically decoded listing a raw
// name that is valid UTF-8 stays UTF-8; every other raw name goes through the listing's encoding.
std::string decode_entry_name(const EntryName& name, const NameEncoding& encoding, bool encoding_given);

// The same for every name of one listing, with one decoder kept open.
class EntryNameDecoder {
public:
    EntryNameDecoder(const NameEncoding& encoding, bool encoding_given)
        : decoder_(encoding), given_(encoding_given) {}
    std::string decode(const EntryName& name);

private:
    CharsetDecoder decoder_;
    bool given_;
};

// A decoded name as a path: "\" turned into "/" when the reader marked the name so, and every
// leading and trailing "/" removed.
std::string clean_entry_path(std::string decoded, bool backslashes);

// True when any subtag after the first is exactly "hant".
bool has_hant_subtag(std::span<const std::string> subtags);
// The top-level domain a locale points the detector at ("tw", "cn", "jp", "kr", "ru", "ua").
std::optional<std::string> locale_tld_hint(std::optional<std::string_view> locale);

// The detector's guess for names that are not valid UTF-8, as a canonical name; nothing when it
// names no usable character set (UTF-8 counts as none).
std::optional<std::string> detector_guess(std::span<const std::string_view> undecodable,
                                          std::optional<std::string_view> tld_hint);
// The trial that follows the guess: the guess when every name decodes cleanly under it, else the
// first clean fallback (GBK, Big5, Shift_JIS, EUC-KR, windows-1252), else the guess, else
// windows-1252.
std::string settle_charset(std::span<const std::string_view> undecodable, const std::optional<std::string>& guess);

// The encoding of a listing chosen from its raw names: UTF-8 when every raw name and link target
// is valid UTF-8, otherwise a character set from the detector and the trial.
NameEncoding choose_name_encoding(const std::vector<RawEntry>& entries, std::optional<std::string_view> locale);

}  // namespace ravelbox

// Decoding name bytes under one character set: ICU converters for most sets, tables of our own for
// code page 437, ISO-8859-16 and x-user-defined.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "ravelbox/error.h"
#include "names/name_encoding.h"

namespace ravelbox {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Which ICU converter serves each of the standard's sets. `lone_0x80` is what a lone byte 0x80
// means where the standard maps it and ICU's table does not.
struct IcuSet {
    std::string_view name;
    const char* converter;
    char16_t lone_0x80 = 0;
};

constexpr IcuSet kIcuSets[] = {
    {"IBM866", "ibm-866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    // Logical and visual order only matter for display; the bytes decode the same.
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    // The standard decodes GBK with its gb18030 decoder, four-byte sequences included, and reads
    // a lone 0x80 as the euro sign as Windows does.
    {"GBK", "gb18030", u'\u20AC'},
    {"gb18030", "gb18030", u'\u20AC'},
    // The standard's Big5 is Big5 with the Hong Kong supplement.
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    // Shift_JIS as Windows writes it (code page 932, NEC and IBM extensions included).
    {"Shift_JIS", "windows-31j", u'\u0080'},
    // EUC-KR as Windows writes it (code page 949, the unified Hangul code).
    {"EUC-KR", "windows-949"},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
};

constexpr char16_t kReplacement = u'\uFFFD';

void append_utf16_as_utf8(std::string& out, std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            append_utf8(out, c);
            ++i;
        } else {
            append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
        }
    }
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

struct CharsetDecoder::Impl {
    enum class Mode : std::uint8_t { Utf8, Table, UserDefined, Icu, Unavailable };
    Mode mode = Mode::Unavailable;
    const std::array<char16_t, 128>* table = nullptr;
    ConverterPtr converter;
    char16_t lone_0x80 = 0;
    bool malformed = false;  // set by the callback during one decode

    // Called by ICU for each sequence it cannot decode. Writes one U+FFFD per malformed sequence
    // (ICU's own substitution may write U+001A instead) and notes that the name was not clean.
    static void on_malformed(const void* context, UConverterToUnicodeArgs* args, const char* units,
                             std::int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
        if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
        auto* self = static_cast<Impl*>(const_cast<void*>(context));
        *err = U_ZERO_ERROR;
        UChar out = kReplacement;
        if (length == 1 && static_cast<unsigned char>(units[0]) == 0x80 && self->lone_0x80 != 0) {
            out = self->lone_0x80;
        } else {
            self->malformed = true;
        }
        ucnv_cbToUWriteUChars(args, &out, 1, 0, err);
    }

    void open(const NameEncoding& encoding) {
        if (encoding.kind == NameEncoding::Kind::Utf8) {
            mode = Mode::Utf8;
            return;
        }
        if (encoding.kind == NameEncoding::Kind::Ibm437) {
            mode = Mode::Table;
            table = &kIbm437UpperHalf;
            return;
        }
        const auto name = canonical_charset(encoding.charset);
        if (!name) return;
        if (*name == "UTF-8") {
            mode = Mode::Utf8;
        } else if (*name == "ISO-8859-16") {
            mode = Mode::Table;
            table = &kIso8859_16UpperHalf;
        } else if (*name == "x-user-defined") {
            mode = Mode::UserDefined;
        } else {
            for (const IcuSet& set : kIcuSets) {
                if (set.name != *name) continue;
                UErrorCode err = U_ZERO_ERROR;
                ConverterPtr opened(ucnv_open(set.converter, &err));
                if (U_FAILURE(err) || !opened) return;
                ucnv_setToUCallBack(opened.get(), &Impl::on_malformed, this, nullptr, nullptr, &err);
                if (U_FAILURE(err)) return;
                converter = std::move(opened);
                lone_0x80 = set.lone_0x80;
                mode = Mode::Icu;
                return;
            }
        }
    }

    DecodedName decode_icu(std::string_view bytes) {
        ucnv_reset(converter.get());  // stateful sets (ISO-2022-JP) start each name afresh
        malformed = false;
        std::u16string units;
        std::array<UChar, 512> buffer{};
        const char* source = bytes.data();
        const char* const source_end = bytes.data() + bytes.size();
        for (;;) {
            UErrorCode err = U_ZERO_ERROR;
            UChar* target = buffer.data();
            ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, source_end, nullptr,
                           true, &err);
            units.append(buffer.data(), target);
            if (err == U_BUFFER_OVERFLOW_ERROR) continue;
            if (U_FAILURE(err)) {
                // Not expected with the callback above; keep the name readable anyway.
                malformed = true;
                units.push_back(kReplacement);
            }
            break;
        }
        DecodedName out;
        out.text.reserve(units.size());
        append_utf16_as_utf8(out.text, units);
        out.clean = !malformed;
        return out;
    }
};

CharsetDecoder::CharsetDecoder(const NameEncoding& encoding) : impl_(std::make_unique<Impl>()) {
    impl_->open(encoding);
}
CharsetDecoder::~CharsetDecoder() = default;
CharsetDecoder::CharsetDecoder(CharsetDecoder&&) noexcept = default;
CharsetDecoder& CharsetDecoder::operator=(CharsetDecoder&&) noexcept = default;

DecodedName CharsetDecoder::decode(std::string_view bytes) {
    using Mode = Impl::Mode;
    switch (impl_->mode) {
    case Mode::Utf8:
        return {lossy_utf8(bytes), is_valid_utf8(bytes)};
    case Mode::Table:
    case Mode::UserDefined: {
        DecodedName out;
        out.text.reserve(bytes.size());
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            if (b < 0x80) {
                out.text.push_back(ch);
            } else if (impl_->mode == Mode::Table) {
                append_utf8(out.text, (*impl_->table)[b - 0x80]);
            } else {
                append_utf8(out.text, 0xF780 + (b - 0x80));  // the standard's private-use mapping
            }
        }
        return out;
    }
    case Mode::Icu:
        return impl_->decode_icu(bytes);
    case Mode::Unavailable:
        break;
    }
    return {lossy_utf8(bytes), false};
}

bool CharsetDecoder::decodes_cleanly(std::span<const std::string_view> names) {
    for (const std::string_view name : names) {
        if (!decode(name).clean) return false;
    }
    return true;
}

}  // namespace ravelbox

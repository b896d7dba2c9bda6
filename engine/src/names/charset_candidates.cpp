// The character sets the name-encoding guess weighs, and the languages each is written in. A set
// is judged by how well its decoding reads in the best of its languages, so the list of languages
// is what lets Polish bytes read as Czech or Hungarian, and Spanish bytes as Catalan, still score.
#include "names/charset_guess.h"

namespace ravelbox {

namespace {

using Languages = std::span<const std::string_view>;

constexpr std::string_view kChinese[] = {"zh"};
constexpr std::string_view kTraditionalChinese[] = {"zh_Hant"};
constexpr std::string_view kJapanese[] = {"ja"};
constexpr std::string_view kKorean[] = {"ko"};
constexpr std::string_view kWestern[] = {"de", "fr", "es", "it", "pt", "nl", "sv", "da", "nb", "fi", "is", "ca"};
// Code page 437 has neither "õ", "ã" nor "ø": Portuguese and Danish names were written in others.
constexpr std::string_view kDosWestern[] = {"de", "fr", "es", "it", "sv", "fi", "nl"};
constexpr std::string_view kCentral[] = {"pl", "cs", "sk", "hu", "sl", "hr", "ro"};
constexpr std::string_view kCyrillic[] = {"ru", "uk", "be", "bg", "sr", "mk"};
constexpr std::string_view kRussian[] = {"ru", "bg"};
constexpr std::string_view kDosCyrillic[] = {"ru", "uk", "be", "bg"};
constexpr std::string_view kUkrainian[] = {"uk", "ru", "be"};
constexpr std::string_view kGreek[] = {"el"};
constexpr std::string_view kTurkish[] = {"tr", "az"};
constexpr std::string_view kBaltic[] = {"lt", "lv", "et"};
constexpr std::string_view kThai[] = {"th"};
constexpr std::string_view kHebrew[] = {"he"};
constexpr std::string_view kArabic[] = {"ar", "fa", "ur"};
constexpr std::string_view kVietnamese[] = {"vi"};
constexpr std::string_view kSouthEastern[] = {"ro", "hr", "sl", "pl", "hu"};
constexpr std::string_view kNordic[] = {"is", "fo", "da", "sv", "nb", "fi"};
constexpr std::string_view kSouthern[] = {"mt", "tr", "eo"};
constexpr std::string_view kCeltic[] = {"cy", "ga", "gd"};
constexpr std::string_view kNorthern[] = {"lt", "lv", "et"};

// Weighed for every listing. The order settles ties between sets that read the names equally
// well: the code pages most archives were written in come first. Code page 437 goes before the
// Central European sets because German DOS names tie with them ("Übersicht" reads as Czech
// "šbersicht" in windows-1250), while Central European names almost always hold a letter that
// code page 437 turns into Greek or a line-drawing piece. EUC-KR goes before the Han sets because
// a Korean reading is held to the few hundred everyday syllables, a far stricter test than the two
// thousand-odd characters a Han reading is held to: Korean bytes often read as flawless Japanese
// or Chinese, while Han bytes seldom read as everyday Korean.
constexpr CharsetCandidate kFixed[] = {
    {"windows-1252", kWestern},   {"EUC-KR", kKorean},         {"GBK", kChinese},
    {"Big5", kTraditionalChinese}, {"Shift_JIS", kJapanese},   {"EUC-JP", kJapanese},
    {"windows-1251", kCyrillic},  {"KOI8-R", kRussian},        {"IBM866", kDosCyrillic},
    {kIbm437Charset, kDosWestern}, {"windows-1250", kCentral},  {"ISO-8859-2", kCentral},
    {"windows-1253", kGreek},     {"windows-1254", kTurkish},  {"windows-1257", kBaltic},
    {"ISO-8859-5", kCyrillic},    {"windows-874", kThai},      {"windows-1255", kHebrew},
    {"windows-1256", kArabic},    {"ISO-8859-7", kGreek},
};

// Sets the detector may answer that are not weighed otherwise.
constexpr CharsetCandidate kOthers[] = {
    {"gb18030", kChinese},        {"ISO-2022-JP", kJapanese},  {"KOI8-U", kUkrainian},
    {"x-mac-cyrillic", kCyrillic}, {"macintosh", kWestern},    {"ISO-8859-15", kWestern},
    {"ISO-8859-3", kSouthern},    {"ISO-8859-4", kNorthern},   {"ISO-8859-10", kNordic},
    {"ISO-8859-13", kBaltic},     {"ISO-8859-14", kCeltic},    {"ISO-8859-16", kSouthEastern},
    {"ISO-8859-6", kArabic},      {"ISO-8859-8", kHebrew},     {"ISO-8859-8-I", kHebrew},
    {"windows-1258", kVietnamese},
};

}  // namespace

NameEncoding encoding_of_charset(std::string_view charset) {
    if (charset == kIbm437Charset) return NameEncoding::ibm437();
    return NameEncoding::other(std::string(charset));
}

std::span<const CharsetCandidate> fixed_candidates() { return kFixed; }

std::span<const std::string_view> languages_of(std::string_view charset) {
    using Table = std::span<const CharsetCandidate>;
    for (const Table table : {Table(kFixed), Table(kOthers)}) {
        for (const CharsetCandidate& candidate : table) {
            if (candidate.charset == charset) return candidate.languages;
        }
    }
    return {};
}

std::optional<std::string_view> charset_of_hint(std::string_view tld) {
    if (tld == "tw") return "Big5";
    if (tld == "cn") return "GBK";
    if (tld == "jp") return "Shift_JIS";
    if (tld == "kr") return "EUC-KR";
    if (tld == "ru" || tld == "ua") return "windows-1251";
    return std::nullopt;
}

}  // namespace ravelbox

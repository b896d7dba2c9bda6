// Letter frequencies of Russian and the everyday syllables of Korean.
#include "names/letter_facts.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

namespace ravelbox {

namespace {

struct LetterShare {
    char32_t letter;
    double per_mille;
};

// Shares of the letters in a large body of Russian prose, rounded.
constexpr LetterShare kRussian[] = {
    {U'о', 109.7}, {U'е', 84.5}, {U'а', 80.1}, {U'и', 73.5}, {U'н', 67.0}, {U'т', 62.6}, {U'с', 54.7},
    {U'р', 47.3},  {U'в', 45.4}, {U'л', 44.0}, {U'к', 34.9}, {U'м', 32.1}, {U'д', 29.8}, {U'п', 28.1},
    {U'у', 26.2},  {U'я', 20.1}, {U'ы', 19.0}, {U'ь', 17.4}, {U'г', 17.0}, {U'з', 16.5}, {U'б', 15.9},
    {U'ч', 14.4},  {U'й', 12.1}, {U'х', 9.7},  {U'ж', 9.4},  {U'ш', 7.3},  {U'ю', 6.4},  {U'ц', 4.8},
    {U'щ', 3.6},   {U'э', 3.2},  {U'ф', 2.6},  {U'ъ', 0.4},  {U'ё', 0.4},
};

// Syllables that carry most Korean words, names of documents and folders included.
constexpr std::string_view kCommonHangul =
    "가각간갈감갑강개객거건걸검게겨격견결경계고곡곤골공과관광괴교구국군굴궁권귀규균그극근글금급기긴길김"
    "까꾸끝나낙난날남납낭내너넘네녀년념녕노녹논놀농뇌누눈뉴느는늘능니님다단달담답당대댁더덕데도독돌동"
    "돼되된될두둘뒤드득든들듬등디따딸때또뜻라락란람랍랑래랭략량러런럼럽렁레려력련렬렴령례로록론료룡루"
    "룹류륙률르른를름릉리린림립마막만많말망매맥맨머먹먼메며면멸명모목몰몸못무묵문물뮤므미민밀바박밖반"
    "받발밤방배백버번벌범법벽변별병보복본볼봉부북분불붕뷰브블비빈빌빛사삭산살삼상새색샘생서석선설섬섭"
    "성세센셀셋소속손솔송쇄수숙순술숨숭쉬스슬습승시식신실심십싸쓰씨아악안알암압앙앞애액앨야약양어억언"
    "얼엄업없엔여역연열염엽영예오옥온올옵와완왕외요욕용우운울움웃워원월웨위유육윤율융으은을음응의이익"
    "인일임입있자작잔잘잠잡장재쟁저적전절점접정제젝젠조족존종좋좌죄주죽준줄중즈즉즐증지직진질짐집징짜"
    "차착찬찰참창채책처척천철첨첩청체초촉촌총촬최추축춘출춤충취츠측층치칙친칠침칭카칼캐커컨컴케코콘콜"
    "쿠크클키타탁탄탈탐탑탕태택터테텍텔토톤톨통퇴투트특틀티팀팅파판팔패팩퍼페편평폐포폭폰폴표푸품풍프"
    "플피픽필하학한할함합항해핵행향허헌험혁현혈협형혜호혹혼홀홈홍화확환활황회획횟효후훈훨휘휴흐흑흔흡"
    "흥희흰히힘";

const std::vector<char32_t>& common_hangul() {
    static const std::vector<char32_t> syllables = [] {
        std::vector<char32_t> out;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(kCommonHangul.data());
        const auto length = static_cast<std::int32_t>(kCommonHangul.size());
        for (std::int32_t i = 0; i < length;) {
            UChar32 c = 0;
            U8_NEXT(bytes, i, length, c);
            if (c > 0) out.push_back(static_cast<char32_t>(c));
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return syllables;
}

struct RareLetters {
    std::string_view language;
    std::u32string_view letters;
};

// Chosen from letter counts of running text; ICU's exemplar sets list these letters as part of the
// alphabet (or not at all, for ASCII), which says nothing about how seldom they occur.
constexpr RareLetters kRare[] = {
    {"fr", U"kw"},   {"es", U"kw"},   {"pt", U"kwy"},  {"it", U"jkwxy"}, {"ca", U"kwy"},
    {"cs", U"qwx"},  {"sk", U"qwxäĺŕ"},  {"pl", U"qvx"},  {"hu", U"qwx"},   {"sl", U"qwxy"},
    {"hr", U"qwxy"}, {"ro", U"kqwy"}, {"lt", U"qwx"},  {"lv", U"qwxy"},  {"tr", U"qwx"},
    {"fi", U"bcfqwxzšžå"},
    {"el", U"ξζψΐΰϊϋ"},
    {"th", U"ฃฅฆฌฎฏฐฑฒฉฝฮฬฦฤ"},
    {"ar", U"ءآؤئظ"},   {"fa", U"ءآؤئظ"},   {"ur", U"ءآؤئظ"},
};

}  // namespace

std::u32string_view rare_letters(std::string_view language) {
    for (const RareLetters& entry : kRare) {
        if (entry.language == language) return entry.letters;
    }
    return {};
}

bool word_final_form(char32_t letter) {
    switch (letter) {
    case U'ς': case U'ة': case U'ך': case U'ם': case U'ן': case U'ף': case U'ץ':
        return true;
    default:
        return false;
    }
}

double russian_letter_per_mille(char32_t lower) {
    for (const LetterShare& share : kRussian) {
        if (share.letter == lower) return share.per_mille;
    }
    return 0.0;
}

bool common_hangul_syllable(char32_t syllable) {
    const auto& syllables = common_hangul();
    return std::binary_search(syllables.begin(), syllables.end(), syllable);
}

}  // namespace ravelbox

// The automatic name-encoding choice on name sets that its scoring was never tuned on: other
// words, single short names, names with digits and punctuation as people type them, and Latin
// sets that mix languages. Encoded at test time with iconv.
#include <gtest/gtest.h>

#include <iostream>

#include "names/name_set_tally.h"

namespace ravelbox {
namespace {

using test::LegacyNameSet;

// Both tests below use this one list: the first allows a few misses over the whole of it, the
// second allows none among the rows whose locale gives a hint. A new row has to suit both. Its
// names must exist in its code page, since iconv stops at a character it cannot convert, and must
// not contain a line feed, which iconv_names uses to tell them apart.
const std::vector<LegacyNameSet>& held_out_sets() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good for both tests.
    static const std::vector<LegacyNameSet> sets = {
        {"GBK", "zh_CN", "zh_TW", {"下载", "壁纸.jpg"}},
        {"GBK", "zh_CN", "zh_TW", {"下载.rar"}},
        {"GBK", "zh_CN", "zh_TW", {"发票_2023.pdf", "收据"}},
        {"GBK", "zh_CN", "zh_TW", {"毕业论文 终稿.docx"}},
        {"GBK", "zh_CN", "zh_TW", {"截图_001.png", "桌面"}},
        {"GBK", "zh_CN", "zh_TW", {"联系人.csv", "备份/手机"}},
        {"GBK", "zh_CN", "zh_TW", {"年终奖金", "工资表(2022).xls"}},

        {"BIG5", "zh_TW", "zh_CN", {"下載", "圖片.jpg"}},
        {"BIG5", "zh_TW", "zh_CN", {"畢業論文-定稿.doc"}},
        {"BIG5", "zh_TW", "zh_CN", {"電子郵件", "通訊錄.csv"}},
        {"BIG5", "zh_TW", "zh_CN", {"相簿/家人", "生日派對"}},
        {"BIG5", "zh_TW", "zh_CN", {"發票_2021.pdf", "收據"}},

        {"SHIFT_JIS", "ja_JP", "zh_CN", {"写真_001.jpg", "旅の思い出"}},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"履歴書.docx"}},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"デスクトップ", "スクリーンショット.png"}},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"卒業アルバム", "修学旅行"}},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"お知らせ.txt", "社内規定"}},

        {"EUC-JP", "ja_JP", "zh_CN", {"取扱説明書.pdf", "保証書"}},
        {"EUC-JP", "ja_JP", "zh_CN", {"年賀状2024", "住所録.csv"}},
        {"EUC-JP", "ja_JP", "zh_CN", {"壁紙", "アイコン"}},
        {"EUC-JP", "ja_JP", "zh_CN", {"研究室/論文", "発表スライド"}},
        {"EUC-JP", "ja_JP", "zh_CN", {"日本酒.txt"}},

        {"EUC-KR", "ko_KR", "zh_CN", {"사진_001.jpg", "가족"}},
        {"EUC-KR", "ko_KR", "zh_CN", {"이력서.docx"}},
        {"EUC-KR", "ko_KR", "zh_CN", {"바탕 화면", "스크린샷.png"}},
        {"EUC-KR", "ko_KR", "zh_CN", {"졸업 앨범", "수학여행"}},
        {"EUC-KR", "ko_KR", "zh_CN", {"공지사항.txt", "회사 규정"}},

        {"KOI8-R", "ru_RU", "ja_JP", {"Отчёт 2023.docx"}},
        {"KOI8-R", "ru_RU", "ja_JP", {"Рецепты", "борщ.txt"}},
        {"KOI8-R", "ru_RU", "ja_JP", {"Загрузки", "видео.avi"}},
        {"KOI8-R", "ru_RU", "ja_JP", {"Дача/лето 2019", "шашлык.jpg"}},
        {"KOI8-R", "ru_RU", "ja_JP", {"Бухгалтерия", "зарплата.xls"}},

        {"CP1251", "ru_RU", "ko_KR", {"Счёт-фактура №15.pdf"}},
        {"CP1251", "ru_RU", "ko_KR", {"Курсовая работа.doc", "список"}},
        {"CP1251", "ru_RU", "ko_KR", {"Свадьба", "гости.xlsx"}},
        {"CP1251", "uk_UA", "ko_KR", {"Україна", "Львів.jpg"}},
        {"CP1251", "ru_RU", "ko_KR", {"Сканы паспорта.pdf", "пароли.txt"}},

        {"IBM866", "ru_RU", "zh_CN", {"ПРИКАЗ.DOC", "СМЕТА.XLS"}},
        {"IBM866", "ru_RU", "zh_CN", {"Бухучёт", "касса.dbf"}},
        {"IBM866", "ru_RU", "zh_CN", {"Драйверы", "сеть.txt"}},
        {"IBM866", "ru_RU", "zh_CN", {"КНИГИ", "Пушкин.txt"}},
        {"IBM866", "ru_RU", "zh_CN", {"Отчёт за май.doc"}},

        {"IBM437", "de_DE", "ru_RU", {"Ärzte.txt", "Königin"}},
        {"IBM437", "fr_FR", "ru_RU", {"Déjà vu.mp3"}},
        {"IBM437", "es_ES", "ru_RU", {"Niños", "fútbol.doc"}},
        {"IBM437", "de_DE", "ru_RU", {"GRÖSSE.TXT", "HÄUSER"}},
        {"IBM437", "sv_SE", "ru_RU", {"Smörgås", "Åsa.doc"}},

        {"CP1252", "fr_FR", "ru_RU", {"Bibliothèque", "Gebäude.doc"}},
        {"CP1252", "de_DE", "ru_RU", {"Rechnung März.pdf"}},
        {"CP1252", "fr_FR", "ru_RU", {"Pâtisserie", "crêpes.jpg", "Straßenfest"}},
        {"CP1252", "pt_BR", "ru_RU", {"São Paulo", "praça.jpg"}},
        {"CP1252", "es_ES", "ru_RU", {"Ñandú", "año 2020.xlsx"}},
        {"CP1252", "it_IT", "ru_RU", {"Città", "perché.txt", "Köln"}},

        {"CP1250", "cs_CZ", "ru_RU", {"Faktura č. 12.pdf"}},
        {"CP1250", "pl_PL", "ru_RU", {"Kraków", "wycieczka.jpg"}},
        {"CP1250", "hu_HU", "ru_RU", {"Győr", "Pécs.jpg"}},
        {"CP1250", "sk_SK", "ru_RU", {"Žilina", "zmluva.docx"}},
        {"CP1250", "sl_SI", "ru_RU", {"Maribor", "poročilo.doc"}},
        {"CP1250", "hr_HR", "ru_RU", {"Zagreb", "računi.xls", "Đakovo"}},

        {"ISO-8859-2", "pl_PL", "ko_KR", {"Gdańsk", "plaża.jpg"}},
        {"ISO-8859-2", "pl_PL", "ko_KR", {"Wrocław 2022", "ślub"}},
        {"ISO-8859-2", "cs_CZ", "ko_KR", {"Brno", "přihláška.pdf"}},
        {"ISO-8859-2", "sk_SK", "ko_KR", {"Košice", "úloha.txt"}},
        {"ISO-8859-2", "hu_HU", "ko_KR", {"Kecskemét", "szőlő.jpg"}},
    };
    return sets;
}

TEST(NameGuessHeldOut, ReadsNameSetsTheScoringWasNotTunedOn) {
    const test::TableTally tally = test::tally_name_sets(held_out_sets());
    // The summary goes out before the bounds are tested, so a failing run still leaves its figures
    // in the log.
    std::cout << tally.summary();
    const test::SetTally& all = tally.overall;
    // With the 64 rows counted once each, the bound is 64 * 95 = 6080: 61 right (6100) passes and
    // 60 (6000) fails. The total runs over all code pages together, so the three misses it leaves
    // room for may all fall on one of them.
    EXPECT_GE(all.right[test::kNoLocale] * 100, all.sets * 95) << "with no locale";
    // Counted apart from the check above: good results with no locale cannot make up for misses
    // under the own locale.
    EXPECT_GE(all.right[test::kOwnLocale] * 100, all.sets * 95) << "under each set's own locale";
}

// A locale that points at a code page (Chinese, Japanese, Korean, Russian, Ukrainian) must lead
// to the right reading of every set written in it. Other locales give the guess nothing to go on,
// so their sets read as with no locale.
TEST(NameGuessHeldOut, OwnHintingLocaleReadsEverySetRight) {
    for (const LegacyNameSet& set : held_out_sets()) {
        // This call decides which rows are held to the strict rule: a uk_UA row is tested here, a
        // de_DE row is passed over. If a locale stopped giving a hint, its rows would drop out of
        // this test without any failure.
        if (!locale_tld_hint(std::string_view(set.own_locale))) continue;
        const auto raw = test::iconv_names(set.charset, set.names);
        // Whole vectors are compared, so one wrong name fails the set, and so does a different
        // number of names, which is why raw needs no size check of its own. EXPECT_EQ lets the
        // loop go on and report the other sets that read wrong.
        EXPECT_EQ(test::read_automatically(raw, std::string_view(set.own_locale)), set.names)
            << set.charset << " " << set.names[0] << " under " << set.own_locale;
    }
}

}  // namespace
}  // namespace ravelbox

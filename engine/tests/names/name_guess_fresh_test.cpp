// A last check against tuning the name-encoding scorer to its own tables: name sets written only
// after the scorer was settled, never used to adjust it. Encoded at test time with iconv.
#include <gtest/gtest.h>

#include <iostream>

#include "names/name_set_tally.h"

namespace ravelbox {
namespace {

using test::LegacyNameSet;

// Each row gives iconv's charset name, the writers' locale, a second locale and the names in
// UTF-8; the twelve code pages have two rows each. Adjusting the scorer until these rows pass, or
// swapping a row for an easier one, would turn them into tuning data and end their value as a
// check.
const std::vector<LegacyNameSet>& fresh_sets() {
    static const std::vector<LegacyNameSet> sets = {
        {"GBK", "zh_CN", "zh_TW", {"会计凭证.xls", "税务"}},
        {"GBK", "zh_CN", "zh_TW", {"新年快乐.mp4"}},
        {"BIG5", "zh_TW", "zh_CN", {"行事曆.xls", "備忘錄"}},
        {"BIG5", "zh_TW", "zh_CN", {"畢業典禮.jpg"}},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"請求書_2022.pdf", "領収書"}},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"ひな祭り.jpg"}},
        {"EUC-JP", "ja_JP", "zh_CN", {"花火大会.jpg", "夏休み"}},
        {"EUC-JP", "ja_JP", "zh_CN", {"お弁当", "献立表.xls"}},
        {"EUC-KR", "ko_KR", "zh_CN", {"여권 사본.pdf", "비자"}},
        {"EUC-KR", "ko_KR", "zh_CN", {"월간 보고서.hwp"}},
        {"KOI8-R", "ru_RU", "ja_JP", {"Зимние каникулы", "ёлка.jpg"}},
        {"KOI8-R", "ru_RU", "ja_JP", {"Счета 2021"}},
        {"CP1251", "ru_RU", "ko_KR", {"Инструкция.pdf", "Гарантия"}},
        {"CP1251", "ru_RU", "ko_KR", {"Семейный бюджет.xls"}},
        {"IBM866", "ru_RU", "zh_CN", {"ЗАКАЗЫ.DBF", "Клиенты"}},
        {"IBM866", "ru_RU", "zh_CN", {"Смета ремонта.txt"}},
        {"IBM437", "de_DE", "ru_RU", {"Müsli", "Käse.txt"}},
        {"IBM437", "fr_FR", "ru_RU", {"Façade.bmp", "Señal.txt"}},
        {"CP1252", "fr_FR", "ru_RU", {"Œuvres complètes", "Zürich.pdf"}},
        {"CP1252", "pt_BR", "ru_RU", {"Ação", "Educação.doc"}},
        {"CP1250", "pl_PL", "ru_RU", {"Umowa najmu", "Łódka.jpg"}},
        {"CP1250", "cs_CZ", "ru_RU", {"Dovolená 2021", "Střední Čechy"}},
        {"ISO-8859-2", "sk_SK", "ko_KR", {"Zápisnica", "Bratislava"}},
        {"ISO-8859-2", "pl_PL", "ko_KR", {"Szczecin", "Żagiel.doc"}},
    };
    return sets;
}

TEST(NameGuessFresh, ReadsNameSetsWrittenAfterTheScorerWasSettled) {
    const test::TableTally tally = test::tally_name_sets(fresh_sets());
    // Printed ahead of the checks, so the log shows the figures whether they pass or fail.
    std::cout << tally.summary();
    const test::SetTally& all = tally.overall;
    // Multiplying both sides avoids a division that could round. With the 24 rows counted once
    // each, the bound is 24 * 90 = 2160: 22 right (2200) passes and 21 (2100) fails, so each
    // column has room for two misses.
    EXPECT_GE(all.right[test::kNoLocale] * 100, all.sets * 90) << "with no locale";
    EXPECT_GE(all.right[test::kOwnLocale] * 100, all.sets * 90) << "under each set's own locale";
}

}  // namespace
}  // namespace ravelbox

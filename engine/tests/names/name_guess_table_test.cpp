// How well the automatic choice reads short sets of legacy names. Every set is real words or file
// names, encoded at test time with iconv, and tried with no locale, with the locale of the people
// who write that code page, and with a locale whose own code page would also decode the bytes.
// "Right" means the listing's names come back as the original text, whichever set produced them.
#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "names/iconv_names.h"
#include "names/name_encoding.h"

namespace ravelbox {
namespace {

// One column per way of asking: no locale, the set's own locale, a rival locale.
enum Column { kNoLocale, kOwnLocale, kOtherLocale, kColumns };
// Indexed by Column, so the order must follow the enum. A column added there also needs a name
// here, an entry in the test's locales array and a mark in each read_right_before string.
constexpr const char* kColumnNames[kColumns] = {"no locale", "own locale", "other locale"};

// One row of the table. The rows are filled by position, and three neighbouring fields are plain
// strings, so swapping two of them would still compile and quietly test the wrong thing.
struct NameSet {
    const char* charset;  // iconv's name for the code page the names are written in
    const char* own_locale;
    // A wrong reading under this locale fails the test only where the third mark of
    // read_right_before is "+"; no overall bound covers this column.
    const char* other_locale;
    // UTF-8 text that serves twice: iconv makes the raw bytes from it, and the decoded names must
    // equal it, slashes included.
    std::vector<std::string> names;
    // The cells that read right before scoring replaced the bare detector, "+" per right cell in
    // column order; a cell marked "+" must never read wrong.
    const char* read_right_before;
};

const std::vector<NameSet>& name_sets() {
    // The marks are a floor for each cell. "-+-" lets the first and third cells miss without an
    // error of their own, though a miss in the first still counts towards the overall bound. "---"
    // does not excuse the row altogether: the test demands a right reading under the own locale
    // whatever the marks say. Each string needs one mark per column, because the test indexes it
    // by column.
    static const std::vector<NameSet> sets = {
        {"GBK", "zh_CN", "zh_TW", {"报告.txt", "测试文档.doc"}, "++-"},
        {"GBK", "zh_CN", "zh_TW", {"会议记录", "项目计划书.xlsx"}, "++-"},
        {"GBK", "zh_CN", "zh_TW", {"照片/旅游", "新建文件夹"}, "++-"},
        {"GBK", "zh_CN", "zh_TW", {"工作总结.docx", "简历.pdf"}, "++-"},
        {"GBK", "zh_CN", "zh_TW", {"音乐/周杰伦", "视频"}, "++-"},
        {"GBK", "zh_CN", "zh_TW", {"数据分析", "财务报表.xls", "合同"}, "++-"},
        {"GBK", "zh_CN", "zh_TW", {"学习资料", "课件.ppt"}, "++-"},

        {"BIG5", "zh_TW", "zh_CN", {"繁體中文.txt", "說明書.doc"}, "++-"},
        {"BIG5", "zh_TW", "zh_CN", {"測試資料夾", "報告書.doc"}, "++-"},
        {"BIG5", "zh_TW", "zh_CN", {"會議記錄.docx", "簡報.ppt"}, "-+-"},
        {"BIG5", "zh_TW", "zh_CN", {"照片/旅遊", "新增資料夾"}, "++-"},
        {"BIG5", "zh_TW", "zh_CN", {"圖片", "影片", "音樂"}, "++-"},
        {"BIG5", "zh_TW", "zh_CN", {"財務報表.xls", "合約"}, "++-"},
        {"BIG5", "zh_TW", "zh_CN", {"學習資料", "課程講義.pdf"}, "++-"},

        {"SHIFT_JIS", "ja_JP", "zh_CN", {"日本語.txt", "ファイル名"}, "++-"},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"テスト資料", "議事録.doc"}, "-+-"},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"写真/旅行", "新しいフォルダー"}, "++-"},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"見積書.xlsx", "請求書.pdf"}, "-+-"},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"音楽", "動画", "ダウンロード"}, "++-"},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"会議資料", "報告書.docx"}, "-+-"},
        {"SHIFT_JIS", "ja_JP", "zh_CN", {"ゲーム", "セーブデータ"}, "++-"},

        {"EUC-JP", "ja_JP", "zh_CN", {"設定ファイル", "説明書.txt"}, "++-"},
        {"EUC-JP", "ja_JP", "zh_CN", {"プログラム", "ソース.c"}, "++-"},
        {"EUC-JP", "ja_JP", "zh_CN", {"文書/日記", "メモ.txt"}, "++-"},
        {"EUC-JP", "ja_JP", "zh_CN", {"東京", "大阪", "京都"}, "---"},
        {"EUC-JP", "ja_JP", "zh_CN", {"画像データ", "資料.pdf"}, "---"},
        {"EUC-JP", "ja_JP", "zh_CN", {"ひらがな.txt", "カタカナ"}, "+-+"},

        {"EUC-KR", "ko_KR", "zh_CN", {"한국어 파일.txt", "문서"}, "++-"},
        {"EUC-KR", "ko_KR", "zh_CN", {"회의록.hwp", "보고서"}, "++-"},
        {"EUC-KR", "ko_KR", "zh_CN", {"사진/여행", "새 폴더"}, "++-"},
        {"EUC-KR", "ko_KR", "zh_CN", {"음악", "동영상", "다운로드"}, "++-"},
        {"EUC-KR", "ko_KR", "zh_CN", {"견적서.xlsx", "계약서.pdf"}, "++-"},
        {"EUC-KR", "ko_KR", "zh_CN", {"학습 자료", "강의.ppt"}, "++-"},

        {"KOI8-R", "ru_RU", "ja_JP", {"Документы", "отчёт.txt"}, "---"},
        {"KOI8-R", "ru_RU", "ja_JP", {"фото", "отпуск.jpg"}, "+--"},
        {"KOI8-R", "ru_RU", "ja_JP", {"музыка", "песни.mp3"}, "+--"},
        {"KOI8-R", "ru_RU", "ja_JP", {"Новая папка", "письмо.doc"}, "+--"},
        {"KOI8-R", "ru_RU", "ja_JP", {"договор.pdf", "счёт"}, "+--"},
        {"KOI8-R", "ru_RU", "ja_JP", {"программа", "установка.exe"}, "+--"},

        {"CP1251", "ru_RU", "ko_KR", {"Рабочий стол", "заметки.txt"}, "+++"},
        {"CP1251", "ru_RU", "ko_KR", {"Фотографии", "лето.jpg"}, "++-"},
        {"CP1251", "ru_RU", "ko_KR", {"книги", "словарь.pdf"}, "+++"},
        {"CP1251", "ru_RU", "ko_KR", {"Новый документ", "план"}, "+++"},
        {"CP1251", "ru_RU", "ko_KR", {"презентация.ppt", "итоги"}, "+++"},
        {"CP1251", "ru_RU", "ko_KR", {"резюме.doc", "Письма"}, "-+-"},
        {"CP1251", "uk_UA", "ko_KR", {"Київ", "звіт.doc", "фото"}, "++-"},

        {"IBM866", "ru_RU", "zh_CN", {"ОТЧЕТ.TXT", "ПИСЬМО.DOC"}, "---"},
        {"IBM866", "ru_RU", "zh_CN", {"игры", "сохранения"}, "+--"},
        {"IBM866", "ru_RU", "zh_CN", {"программы", "утилиты.exe"}, "+-+"},
        {"IBM866", "ru_RU", "zh_CN", {"Архив", "база.dbf"}, "+--"},
        {"IBM866", "ru_RU", "zh_CN", {"текст.txt", "письмо"}, "+-+"},
        {"IBM866", "ru_RU", "zh_CN", {"ДОГОВОР.DOC", "СЧЕТ.XLS"}, "---"},

        {"IBM437", "fr_FR", "ru_RU", {"Café.txt", "résumé.doc"}, "---"},
        {"IBM437", "de_DE", "ru_RU", {"Übersicht.txt", "Straße"}, "---"},
        {"IBM437", "es_ES", "ru_RU", {"Año nuevo", "canción.mp3"}, "---"},
        {"IBM437", "de_DE", "ru_RU", {"BRIEFE", "MÜLLER.DOC"}, "---"},
        {"IBM437", "de_DE", "ru_RU", {"Führerschein", "Grüße.txt"}, "---"},
        {"IBM437", "fr_FR", "ru_RU", {"élève", "français.doc"}, "---"},

        {"CP1252", "fr_FR", "ru_RU", {"Café Résumé.txt", "Übergröße.doc"}, "++-"},
        {"CP1252", "fr_FR", "ru_RU", {"Çà et là", "Noël.jpg"}, "++-"},
        {"CP1252", "de_DE", "ru_RU", {"Müller", "Bücher.pdf"}, "++-"},
        {"CP1252", "es_ES", "ru_RU", {"señor", "niño.txt"}, "---"},
        {"CP1252", "sv_SE", "ru_RU", {"smörgåsbord", "Göteborg"}, "++-"},
        {"CP1252", "fr_FR", "ru_RU", {"crème brûlée", "façade"}, "++-"},
        {"CP1252", "da_DK", "ru_RU", {"Ærø", "København.jpg"}, "++-"},

        {"CP1250", "pl_PL", "ru_RU", {"Źródło.txt", "łódź"}, "---"},
        {"CP1250", "pl_PL", "ru_RU", {"zdjęcia", "świąteczne.jpg"}, "++-"},
        {"CP1250", "cs_CZ", "ru_RU", {"Příliš žluťoučký", "kůň.doc"}, "++-"},
        {"CP1250", "pl_PL", "ru_RU", {"Pulpit", "Mój dokument.doc"}, "++-"},
        {"CP1250", "cs_CZ", "ru_RU", {"šablona", "účet.xls"}, "++-"},
        {"CP1250", "hu_HU", "ru_RU", {"Árvíztűrő", "tükörfúrógép"}, "++-"},
        {"CP1250", "pl_PL", "ru_RU", {"Słownik", "ćwiczenia.pdf"}, "---"},

        {"ISO-8859-2", "pl_PL", "ko_KR", {"Źródło.txt", "gęś"}, "---"},
        {"ISO-8859-2", "cs_CZ", "ko_KR", {"Šárka", "Žďár.jpg"}, "---"},
        {"ISO-8859-2", "pl_PL", "ko_KR", {"ściągi", "zadanie.doc"}, "++-"},
        {"ISO-8859-2", "sk_SK", "ko_KR", {"kniha", "štúdium.pdf"}, "+++"},
        {"ISO-8859-2", "sl_SI", "ko_KR", {"Ljubljana", "čebela šola"}, "+++"},
        {"ISO-8859-2", "sk_SK", "ko_KR", {"Ľubomír", "ťava.txt"}, "---"},
    };
    return sets;
}

// Takes the set through the automatic path in memory, with no archive: wrap the bytes, choose one
// encoding, decode, compare. text is indexed by raw's positions, so both must have the same
// length; the test asserts that before calling.
bool reads_right(const std::vector<std::string>& raw, const std::vector<std::string>& text,
                 std::optional<std::string_view> locale) {
    std::vector<RawEntry> entries(raw.size());
    // A name that is pure ASCII, such as "BRIEFE", becomes a text entry here; "MÜLLER.DOC" from
    // the same set has a byte above 0x7F and stays raw.
    for (std::size_t i = 0; i < raw.size(); ++i) entries[i].name = entry_name_from_bytes(raw[i]);
    // The choice is made once for the whole set, so the names support each other and one wrong
    // choice can spoil several of them.
    const NameEncoding chosen = choose_name_encoding(entries, locale);
    // The false marks the encoding as chosen automatically, not given by the user.
    EntryNameDecoder decoder(chosen, false);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The text is compared and not the encoding. "Müller" has the same bytes in windows-1252
        // and windows-1250, so either choice counts as right. One wrong name makes the whole set
        // wrong.
        if (decoder.decode(entries[i].name) != text[i]) return false;
    }
    return true;
}

// Three checks work together: a cell marked "+" must still read right, the own-locale cell must
// read right in each row, and the no-locale column must reach 95 percent overall. The tallies feed
// the last check and the printed summary.
TEST(NameGuessTable, ReadsShortLegacyNameSets) {
    struct Tally {
        int right[kColumns] = {};
        int before[kColumns] = {};
        int sets = 0;
    };
    std::map<std::string, Tally> by_charset;
    Tally overall;
    for (const NameSet& set : name_sets()) {
        const auto raw = test::iconv_names(set.charset, set.names);
        // An ASSERT, because reads_right would index past the end of the shorter list if iconv's
        // output split into a different number of names.
        ASSERT_EQ(raw.size(), set.names.size()) << set.charset << " " << set.names[0];
        std::size_t bytes = 0;
        // Counts bytes in the legacy code page, without line feeds: GBK "报告.txt" is 4 + 4 and
        // "测试文档.doc" is 8 + 4, so that set has 20. The bounds below keep rows short enough to be a
        // hard case for the guess.
        for (const auto& name : raw) bytes += name.size();
        EXPECT_GE(bytes, 6U) << set.names[0];
        EXPECT_LE(bytes, 40U) << set.names[0];
        // Listed in Column order. No locale is passed as nullopt, which is distinct from an empty
        // string.
        const std::optional<std::string_view> locales[kColumns] = {std::nullopt, set.own_locale, set.other_locale};
        Tally& tally = by_charset[set.charset];
        ++tally.sets;
        // Counted once per set and not once per cell, so it is the denominator for each column
        // separately.
        ++overall.sets;
        for (int column = 0; column < kColumns; ++column) {
            const bool right = reads_right(raw, set.names, locales[column]);
            const bool right_before = set.read_right_before[column] == '+';
            // A bool adds 0 or 1, so these sums count the right cells.
            tally.right[column] += right;
            overall.right[column] += right;
            tally.before[column] += right_before;
            overall.before[column] += right_before;
            if (right_before) {
                EXPECT_TRUE(right) << set.charset << " " << set.names[0] << " with " << kColumnNames[column]
                                   << ": read right before, wrong now";
            }
            // Independent of the check above, so an own-locale cell marked "+" that reads wrong is
            // reported twice.
            if (column == kOwnLocale) {
                EXPECT_TRUE(right) << set.charset << " " << set.names[0] << " under " << set.own_locale;
            }
        }
    }
    // A summary for the reader of the log: right now / right before, per code page and column.
    std::ostringstream summary;
    const auto row = [&](const std::string& label, const Tally& t) {
        summary << std::left << std::setw(12) << label;
        for (int column = 0; column < kColumns; ++column) {
            // setw holds for one value only and has to be repeated, while left and right stay in
            // force until changed, which is why the label sets left again on each row. Seven right
            // now, six before, out of seven prints as "  7/  6/  7".
            summary << "  " << std::right << std::setw(3) << t.right[column] << "/" << std::setw(3) << t.before[column]
                    << "/" << std::setw(3) << t.sets;
        }
        summary << "\n";
    };
    summary << "right now / right before / sets:  no locale, own locale, other locale\n";
    // The map is ordered by key, so the code pages come out in the order of their names and not in
    // table order.
    for (const auto& [charset, tally] : by_charset) row(charset, tally);
    row("overall", overall);
    // Comes before the last check so that the figures are logged even when it fails. The EXPECT
    // checks in the loop do not prevent it either, but the ASSERT on the number of names ends the
    // test before this point.
    std::cout << summary.str();

    // With 78 sets the bound is 78 * 95 = 7410: 75 right (7500) passes and 74 (7400) fails, so
    // three sets may miss, provided that none of them has a "+" in its first place.
    EXPECT_GE(overall.right[kNoLocale] * 100, overall.sets * 95) << "with no locale";
}

}  // namespace
}  // namespace ravelbox

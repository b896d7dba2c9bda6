/*
 * Checks how the settings record travels between memory and its JSON file. Loading yields a
 * complete record whatever the file holds: the parsed values over defaults, or plain defaults when
 * the text is refused. Saving goes through a numbered temporary that is renamed over the file, and
 * the store's record changes only if that succeeds. The tests therefore compare three things after
 * each step: the record in the store, the bytes on disk and any temporaries left in the folder.
 * Each test works in its own temporary folder.
 */
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "support/test_support.h"

namespace ravelbox::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::read_file;
using test::write_file;

// Starts from the defaults, so an expected record states only what differs. It takes a plain
// function pointer, so the lambdas passed in can't capture anything.
Settings with(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return s;
}

// Every file left in the folder whose name marks a save's temporary.
std::vector<fs::path> temporaries(const fs::path& folder) {
    std::vector<fs::path> out;
    // The iterator throws if the folder is missing or is a file, so callers must know that it is a
    // folder.
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().native().find(".tmp.") != std::string::npos) out.push_back(item.path());
    }
    return out;
}

struct LoadCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string text;
    Settings expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. A failure then prints the case's name instead of the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadSettings : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, ReadsWhatTheFileHolds) {
    TempDir dir;
    write_file(dir / "settings.json", GetParam().text);
    // Compares whole records, so a file that is only partly applied fails as well.
    EXPECT_EQ(load_settings(dir / "settings.json"), GetParam().expected);
}

const Settings kDefaults{};
// The marker for a text that was accepted. Many refused rows also contain a valid dark theme, so
// getting the defaults back proves that one bad value discards the good ones too.
const Settings kDark = with([](Settings& s) { s.theme = ThemeChoice::Dark; });

// A record is taken whole or not at all: a wrong type, a repeated known key or stray text gives
// the defaults. Unknown keys are skipped, even with duplicates inside them. An enumeration may be
// a string or an object with one key whose value is null. An array is read by position and may be
// short, but fourteen elements fill the record and a fifteenth refuses it.
INSTANTIATE_TEST_SUITE_P(
    Texts, LoadSettings,
    testing::Values(
        LoadCase{"OneKeyOthersDefault", R"({"theme": "dark"})", kDark},
        LoadCase{"LeadingAndTrailingWhitespace", " \t\r\n{\"theme\": \"dark\"}\n\n ", kDark},
        LoadCase{"CaseMatters", R"({"theme": "Dark"})", kDefaults},
        LoadCase{"StringForBoolean", R"({"theme": "dark", "skip_junk": "yes"})", kDefaults},
        LoadCase{"NullForText", R"({"theme": "dark", "dest_dir": null})", kDefaults},
        LoadCase{"NumberForEnumeration", R"({"theme": "dark", "compress_level": 2})", kDefaults},
        LoadCase{"DuplicateKey", R"({"language": "en", "language": "zh"})", kDefaults},
        LoadCase{"DuplicateKeyOfEqualValue", R"({"theme": "dark", "theme": "dark"})", kDefaults},
        LoadCase{"DuplicateInsideUnknownValue", R"({"x": {"a": 1, "a": 2}, "theme": "dark"})", kDark},
        LoadCase{"TextAfterTheObject", R"({"theme": "dark"} x)", kDefaults},
        LoadCase{"SecondValue", R"({"theme": "dark"}{})", kDefaults},
        LoadCase{"TrailingComma", R"({"theme": "dark",})", kDefaults},
        LoadCase{"UnterminatedString", R"({"theme": "dark)", kDefaults},
        LoadCase{"BadEscape", R"({"dest_dir": "\q", "theme": "dark"})", kDefaults},
        LoadCase{"UnknownKeysIgnored", R"({"a": [1, {"b": null}], "b": {"c": 1}, "c": 5, "theme": "dark"})", kDark},
        LoadCase{"EnumerationAsObject", R"({"open_action": {"browse": null}})",
                 with([](Settings& s) { s.open_action = OpenAction::Browse; })},
        LoadCase{"EnumerationObjectWithValue", R"({"open_action": {"browse": 1}})", kDefaults},
        LoadCase{"EnumerationObjectOfTwo", R"({"open_action": {"browse": null, "extract": null}})", kDefaults},
        LoadCase{"ArrayForm", R"(["zh", "dark"])", with([](Settings& s) {
                     // Elements follow the order of the fields: "zh" is the first, language, and
                     // "dark" the second, theme. The other twelve keep their defaults.
                     s.language = Language::Zh;
                     s.theme = ThemeChoice::Dark;
                 })},
        LoadCase{"EmptyArray", "[]", kDefaults},
        LoadCase{"FifteenElements",
                 R"(["zh","dark","browse","ask","/x","never","skip",false,false,true,false,false,"7z","best",1])",
                 kDefaults},
        LoadCase{"FourteenElements",
                 R"(["zh","dark","browse","ask","/x","never","skip",false,false,true,false,false,"7z","best"])",
                 Settings{Language::Zh, ThemeChoice::Dark, OpenAction::Browse, DestMode::Ask, "/x", FolderMode::Never,
                          ConflictPolicy::Skip, false, false, true, false, false, CompressTarget::SevenZ,
                          CompressLevel::Best}},
        LoadCase{"ArrayWrongKind", R"(["zh", true])", kDefaults},
        LoadCase{"EmptyFile", "", kDefaults},
        LoadCase{"WhitespaceOnly", "  \n", kDefaults},
        LoadCase{"Null", "null", kDefaults},
        LoadCase{"Number", "5", kDefaults},
        LoadCase{"String", "\"dark\"", kDefaults},
        LoadCase{"Boolean", "true", kDefaults},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"theme\": \"dark\"}", kDefaults},
        LoadCase{"InvalidUtf8", "{\"dest_dir\": \"\xFF\", \"theme\": \"dark\"}", kDefaults},
        LoadCase{"Comment", "{\"theme\": \"dark\" /* x */}", kDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadSettings, DefaultsWhenTheFileIsNotARegularFileOfAtMostOneMebibyte) {
    TempDir dir;
    EXPECT_EQ(load_settings(dir / "missing.json"), kDefaults);

    fs::create_directory(dir / "folder.json");
    EXPECT_EQ(load_settings(dir / "folder.json"), kDefaults);

    // A FIFO with no writer: opening it must not wait for one.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // A load that waited for a writer would hang the test here rather than fail it.
    EXPECT_EQ(load_settings(dir / "fifo.json"), kDefaults);

    // The same valid record, padded just under and just over the limit by an unknown key.
    const std::string head = R"({"theme": "dark", "pad": ")";
    const std::string tail = "\"}";
    // Makes the file exactly as long as the limit. The head has 26 bytes and the tail 2, so a
    // limit of 1048576 gives a fill of 1048548. That size is still accepted, and one byte more is
    // refused.
    const std::size_t fill = kSettingsFileLimit - head.size() - tail.size();
    write_file(dir / "limit.json", head + std::string(fill, 'x') + tail);
    EXPECT_EQ(load_settings(dir / "limit.json"), kDark);
    write_file(dir / "over.json", head + std::string(fill + 1, 'x') + tail);
    EXPECT_EQ(load_settings(dir / "over.json"), kDefaults);
}

TEST(SettingsFile, DefaultsAreWrittenByteForByte) {
    TempDir dir;
    SettingsStore store(dir / "config" / "settings.json", load_settings(dir / "config" / "settings.json"));
    // Loading a missing file and building a store must leave the disk alone; the folder first
    // appears with the save below.
    EXPECT_FALSE(fs::exists(dir / "config"));
    ASSERT_TRUE(save_settings(store, Settings{}));
    // Fixes the key order, the indent of two spaces and the lack of a final newline. The
    // serialized form further down has the same keys in the same order, but without whitespace.
    EXPECT_EQ(read_file(dir / "config" / "settings.json"),
              "{\n"
              "  \"language\": \"auto\",\n"
              "  \"theme\": \"auto\",\n"
              "  \"open_action\": \"extract\",\n"
              "  \"dest_mode\": \"same\",\n"
              "  \"dest_dir\": \"\",\n"
              "  \"folder_mode\": \"smart\",\n"
              "  \"conflict\": \"rename\",\n"
              "  \"skip_junk\": true,\n"
              "  \"reveal_after\": true,\n"
              "  \"trash_after\": false,\n"
              "  \"quit_after\": true,\n"
              "  \"auto_update\": true,\n"
              "  \"compress_target\": \"zip\",\n"
              "  \"compress_level\": \"normal\"\n"
              "}");
    EXPECT_EQ(serialize_settings(Settings{}),
              R"({"language":"auto","theme":"auto","open_action":"extract","dest_mode":"same","dest_dir":"",)"
              R"("folder_mode":"smart","conflict":"rename","skip_junk":true,"reveal_after":true,"trash_after":false,)"
              R"("quit_after":true,"auto_update":true,"compress_target":"zip","compress_level":"normal"})");
}

TEST(SettingsFile, SavedRecordReadsBackAndReplacesOtherForms) {
    TempDir dir;
    const fs::path path = dir / "settings.json";
    // The array form is valid input but is never written back: the save below replaces it with an
    // object.
    write_file(path, R"(["zh", "dark"])");
    SettingsStore store(path, load_settings(path));
    EXPECT_EQ(get_settings(store).language, Language::Zh);

    // All fourteen values differ from their defaults, so a field lost in writing or reading can't
    // go unnoticed. The folder name holds a quote, a backslash, a line break and a non-ASCII
    // character to exercise the escaping.
    Settings next{Language::En, ThemeChoice::Light, OpenAction::Browse, DestMode::Fixed, "/data/\"out\"\\\n新",
                  FolderMode::Always, ConflictPolicy::Overwrite, false, false, true, false, false,
                  CompressTarget::TarZst, CompressLevel::Store};
    ASSERT_TRUE(save_settings(store, next));
    EXPECT_EQ(get_settings(store), next);
    EXPECT_EQ(load_settings(path), next);
    const std::string text = read_file(path);
    // The quote, backslash and line break are escaped, while the non-ASCII character is written as
    // plain UTF-8.
    EXPECT_NE(text.find(R"("dest_dir": "/data/\"out\"\\\n新",)"), std::string::npos) << text;
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// Unlike load_settings, this reader reports an error for a value it refuses instead of falling
// back to defaults.
TEST(SettingsFromValue, MissingKeysTakeDefaultsAndOtherValuesAreRefused) {
    const auto dark = settings_from_json(nlohmann::json::parse(R"({"theme": "dark"})"));
    ASSERT_TRUE(dark);
    EXPECT_EQ(*dark, kDark);

    for (const char* text : {"5", "\"x\"", "null", "true"}) {
        const auto read = settings_from_json(nlohmann::json::parse(text));
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().find("struct Settings"), std::string::npos) << read.error();
    }
    EXPECT_FALSE(settings_from_json(nlohmann::json::parse(R"({"theme": "Dark"})")));

    // The single readers take the same two forms as the file, a string or an object with a null
    // value. Names must match exactly: "tar_zst" is read, "tar.zst" is not.
    EXPECT_EQ(read_compress_target(nlohmann::json("tar_zst")).value(), CompressTarget::TarZst);
    EXPECT_EQ(read_compress_target(nlohmann::json::parse(R"({"br": null})")).value(), CompressTarget::Br);
    EXPECT_FALSE(read_compress_target(nlohmann::json("tar.zst")));
    EXPECT_EQ(read_compress_level(nlohmann::json("best")).value(), CompressLevel::Best);
    EXPECT_FALSE(read_compress_level(nlohmann::json(3)));
}

struct Obstacle {
    const char* name;
    // Puts something in the save's way; returns the folder the save writes in.
    void (*place)(const fs::path& config);
};

void PrintTo(const Obstacle& o, std::ostream* os) { *os << o.name; }

class FailingSave : public testing::TestWithParam<Obstacle> {};

// Saves once successfully, puts the obstacle in place and then saves a different record. The
// second save must report an error with a text and leave the store at the first record.
TEST_P(FailingSave, KeepsFileAndMemoryAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path config = dir / "config";
    const fs::path path = config / "settings.json";
    SettingsStore store(path, Settings{});
    ASSERT_TRUE(save_settings(store, kDark));
    // Must be read before the obstacle is placed, since two of the three obstacles remove the
    // file.
    const std::string before = fs::is_regular_file(path) ? read_file(path) : "";

    GetParam().place(config);
    const auto saved = save_settings(store, with([](Settings& s) { s.language = Language::Zh; }));
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().text().empty());
    EXPECT_EQ(get_settings(store), kDark);
    // Applies only where settings.json is still a file, which is the case with the blocked
    // temporary.
    if (fs::is_regular_file(path)) {
        EXPECT_EQ(read_file(path), before);
    }
    // With a file in the folder's place there is nothing to list, and iterating would throw.
    if (fs::is_directory(config)) {
        // A folder with a temporary's name is the obstacle itself and has to survive; a file with
        // such a name would be a leftover of the failed save.
        for (const auto& left : temporaries(config)) EXPECT_TRUE(fs::is_directory(left)) << left;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, FailingSave,
    testing::Values(
        // A file where the configuration folder goes.
        Obstacle{"FileForFolder",
                 [](const fs::path& config) {
                     fs::remove_all(config);
                     write_file(config, "not a folder");
                 }},
        // A folder where the next temporary goes: the open fails, and the folder is not ours to remove.
        Obstacle{"FolderForTemporary",
                 [](const fs::path& config) {
                     // Blocks the save only if that save uses the number obtained here, so no
                     // other save may come between the two.
                     fs::create_directory(settings_temporary_path(config / "settings.json", next_settings_save_number()));
                 }},
        // A folder holding a file where settings.json goes: the rename fails after the write.
        Obstacle{"FolderForFile",
                 [](const fs::path& config) {
                     // The file has to go first, because a folder can't be created under a name
                     // that a file holds.
                     fs::remove(config / "settings.json");
                     fs::create_directory(config / "settings.json");
                     write_file(config / "settings.json" / "keep", "x");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Four threads save twenty records each, and all eighty have a different dest_dir, so a mismatch
// between memory and disk would show.
TEST(SaveSettings, ConcurrentSavesRunOneAfterTheOther) {
    TempDir dir;
    const fs::path path = dir / "settings.json";
    SettingsStore store(path, Settings{});
    std::vector<std::jthread> savers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs.
        savers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                Settings s;
                s.dest_dir = "/saver" + std::to_string(t) + "/" + std::to_string(i);
                // A failure here ends only this thread's function; the other savers continue.
                ASSERT_TRUE(save_settings(store, s));
            }
        });
    }
    // Destroying a jthread joins it, so every save has finished before the file and the store are
    // compared.
    savers.clear();
    // The record in force is the one on disk, whichever save came last.
    EXPECT_EQ(read_file(path), settings_file_text(get_settings(store)));
    EXPECT_EQ(load_settings(path), get_settings(store));
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

}  // namespace
}  // namespace ravelbox::app

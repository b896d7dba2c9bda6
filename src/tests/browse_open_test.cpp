// browse_open over archives made by independent tools.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/browse_listing.h"
#include "support/command_harness.h"

namespace ravelbox::test {
namespace {

using nlohmann::json;

json browse(CommandHarness& h, const std::filesystem::path& path, const std::string& extra = "",
            bool expect_ok = true) {
    const std::string body = R"({"path":)" + json(path.string()).dump() + R"(,"encoding":"auto")" + extra + "}";
    auto answer = h.call("browse_open", body);
    EXPECT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, expect_ok) << answer->second;
    return json::parse(answer->second);
}

std::vector<std::string> remembered(CommandHarness& h) {
    std::vector<std::string> out;
    for (const auto& p : remembered_passwords(*h.tasks)) out.emplace_back(p.view());
    return out;
}

TEST(BrowseOpen, EncryptedArchivesAndRememberedPasswords) {
    TempDir dir;
    write_file(dir / "in" / "secret.txt", "hidden words");
    const auto archive = dir / "enc.7z";
    run_ok("7zz a -bd -pright -mhe=on " + quoted(archive) + " secret.txt >/dev/null", dir / "in");

    CommandHarness h;
    auto rejected = browse(h, archive, "", false);
    EXPECT_EQ(rejected, json::parse(R"({"code":"password_required","detail":"password required"})"));

    remember_password(*h.tasks, Password("other"));
    remember_password(*h.tasks, Password("right"));
    remember_password(*h.tasks, Password("third"));
    const auto before = remembered(h);
    auto listing = browse(h, archive);
    EXPECT_EQ(listing["encrypted"], true);
    ASSERT_EQ(listing["entries"].size(), 1u);
    EXPECT_EQ(listing["entries"][0]["path"], "secret.txt");
    EXPECT_EQ(remembered(h), before);

    // A wrong password given is final, even with a remembered one that fits.
    auto wrong = browse(h, archive, R"(,"password":"nope")", false);
    EXPECT_EQ(wrong["code"], "wrong_password");
    EXPECT_EQ(remembered(h), before);
    // No rejection quotes a password.
    EXPECT_EQ(wrong.dump().find("nope"), std::string::npos);

    // A password given for a plain archive is remembered.
    const auto plain = dir / "plain.zip";
    run_ok("zip -q " + quoted(plain) + " secret.txt", dir / "in");
    browse(h, plain, R"(,"password":"extra")");
    EXPECT_EQ(remembered(h).front(), "extra");
}

TEST(BrowseOpen, SplitArchivesDamageNamesAndTimes) {
    TempDir dir;
    write_file(dir / "in" / "big.bin", pseudo_random(300000, 5));
    run_ok("7zz a -bd -mx=0 -v100k " + quoted(dir / "set.7z") + " big.bin >/dev/null", dir / "in");
    CommandHarness h;
    std::uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("set.7z.", 0) == 0) total += std::filesystem::file_size(e.path());
    }
    auto listing = browse(h, dir / "set.7z.002");
    EXPECT_EQ(listing["size"], total);
    EXPECT_EQ(listing["name"], "set.7z.002");
    EXPECT_EQ(listing["format"], "7Z");

    // GBK names decode with the label given, and the answer names it.
    // The name is written as a placeholder of the same length and then given its GBK bytes,
    // since the writer would store any non-ASCII name as UTF-8.
    write_file(dir / "XXXX.txt", "x");
    run_ok("zip -q gbk.zip XXXX.txt", dir.path());
    std::string zip = read_file(dir / "gbk.zip");
    for (auto at = zip.find("XXXX"); at != std::string::npos; at = zip.find("XXXX")) zip.replace(at, 4, "\xd6\xd0\xce\xc4");
    write_file(dir / "gbk.zip", zip);
    auto gbk = browse(h, dir / "gbk.zip", R"(,"encoding":"GBK")");
    EXPECT_EQ(gbk["encoding"], "GBK");
    EXPECT_EQ(gbk["entries"][0]["path"], "\u4e2d\u6587.txt");

    // A time before 1970 stays negative; a file compressed without a time has none.
    write_file(dir / "old" / "old.txt", "o");
    run_ok("touch -d '1960-01-01 00:00:00 UTC' old/old.txt && tar --format=pax -cf old.tar old/old.txt", dir.path());
    auto old = browse(h, dir / "old.tar");
    const auto& entries = old["entries"];
    bool found = false;
    for (const auto& e : entries) {
        if (e["path"] == "old/old.txt") {
            found = true;
            EXPECT_EQ(e["mtime"], -315619200);
            EXPECT_EQ(e["size"], 1);
            EXPECT_EQ(e["kind"], "file");
        }
    }
    EXPECT_TRUE(found);
    const auto keys = nlohmann::ordered_json::parse(h.call("browse_open", R"({"path":)" + json((dir / "old.tar").string()).dump() +
                                                                              R"(,"encoding":"auto"})")->second);
    std::vector<std::string> order;
    for (const auto& [k, v] : keys.items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"path", "name", "format", "size", "encoding", "encrypted", "damaged", "entries"}));

    write_file(dir / "n.txt", "no time");
    run_ok("gzip -n -k n.txt", dir.path());
    auto gz = browse(h, dir / "n.txt.gz");
    EXPECT_EQ(gz["format"], "GZ");
    EXPECT_TRUE(gz["entries"][0]["mtime"].is_null());

    // Damaged after some entries: listed with the note.
    write_file(dir / "many" / "a.txt", pseudo_random(5000, 1));
    write_file(dir / "many" / "b.txt", pseudo_random(5000, 2));
    write_file(dir / "many" / "c.txt", pseudo_random(5000, 3));
    run_ok("tar -cf many.tar many/a.txt many/b.txt many/c.txt", dir.path());
    std::string bytes = read_file(dir / "many.tar");
    write_file(dir / "cut.tar", bytes.substr(0, 512 * 14));
    auto cut = browse(h, dir / "cut.tar");
    EXPECT_TRUE(cut["damaged"].is_string());
    EXPECT_GE(cut["entries"].size(), 1u);

    // Not an archive, a folder, a missing path.
    EXPECT_EQ(browse(h, dir / "n.txt", "", false), json::parse(R"({"code":"not_archive","detail":"not a supported archive"})"));
    EXPECT_EQ(browse(h, dir / "in", "", false)["code"], "not_archive");
    EXPECT_EQ(browse(h, dir / "missing.zip", "", false)["code"], "not_found");
    EXPECT_TRUE(h.tasks->entries.empty());
    EXPECT_TRUE(h.shell.events().empty());
}

// The listing begun with a browse request answers the page's request for that archive: once, for
// the same path with the name encoding detected and no password, and only while it is fresh. Each
// case lists an archive ahead and then replaces it, so the answer tells which listing it came from.
TEST(BrowseOpen, TakesTheListingBegunWithTheBrowseRequestOnlyForItsRequest) {
    TempDir dir;
    write_file(dir / "in" / "kept.txt", "1");
    write_file(dir / "in" / "fresh.txt", "2");
    const auto archive = dir / "a.zip";
    const auto other = dir / "b.zip";
    auto make = [&](const std::filesystem::path& path, const char* name) {
        std::filesystem::remove(path);
        run_ok("zip -q " + quoted(path) + " " + name, dir / "in");
    };
    auto first_name = [](CommandHarness& h, const std::filesystem::path& path, const std::string& extra) {
        auto answer = h.call("browse_open", R"({"path":)" + json(path.string()).dump() + extra + "}");
        EXPECT_TRUE(answer && answer->first) << (answer ? answer->second : "no answer");
        return answer && answer->first ? json::parse(answer->second)["entries"][0]["path"].get<std::string>() : "";
    };
    struct Case {
        const char* what;
        std::filesystem::path path;
        std::string extra;
        std::chrono::milliseconds keep;
        const char* expected;
    };
    const Case cases[] = {
        {"the request it stands for", archive, R"(,"encoding":"auto")", BrowseAhead::kKeep, "kept.txt"},
        {"an encoding the decoders do not know is detection too", archive, R"(,"encoding":"nonsense")", BrowseAhead::kKeep,
         "kept.txt"},
        {"another encoding lists again", archive, R"(,"encoding":"GBK")", BrowseAhead::kKeep, "fresh.txt"},
        {"a password lists again", archive, R"(,"encoding":"auto","password":"")", BrowseAhead::kKeep, "fresh.txt"},
        {"another archive lists its own", other, R"(,"encoding":"auto")", BrowseAhead::kKeep, "fresh.txt"},
        {"a listing kept too long lists again", archive, R"(,"encoding":"auto")", std::chrono::milliseconds(-1), "fresh.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandHarness h;
        h.ctx.browse_ahead = std::make_shared<BrowseAhead>(c.keep);
        make(archive, "kept.txt");
        make(other, "kept.txt");
        auto work = h.ctx.browse_ahead->begin(archive.string(), std::nullopt);
        work.list();
        make(archive, "fresh.txt");
        make(other, "fresh.txt");
        EXPECT_EQ(first_name(h, c.path, c.extra), c.expected);
        // Used once, and dropped by any request: the next one lists the archive as it is now.
        EXPECT_EQ(first_name(h, archive, R"(,"encoding":"auto")"), "fresh.txt");
        // Taken or dropped, it no longer waits for a request.
        work.linger();
    }
}

// A large listing goes in columns where the page takes that, and as plain JSON otherwise.
TEST(BrowseOpen, LargeListingIsPackedOnlyWhereThePageTakesIt) {
    TempDir dir;
    const auto archive = dir / "many.zip";
    run_ok("python3 -c \"import zipfile\nwith zipfile.ZipFile('many.zip','w') as z:\n"
           "    [z.writestr('d/f%d' % i, b'') for i in range(" +
               std::to_string(app::kPackedListingEntries) + ")]\"",
           dir.path());
    CommandHarness h;
    const std::string body = R"({"path":)" + json(archive.string()).dump() + R"(,"encoding":"auto"})";
    for (bool takes : {false, true}) {
        SCOPED_TRACE(takes);
        auto reply = std::make_shared<TestReply>(takes);
        ASSERT_TRUE(invoke_handler_text(h.ctx, "browse_open", body, reply));
        auto [ok, text] = reply->wait();
        ASSERT_TRUE(ok) << text;
        const json value = json::parse(text);
        EXPECT_EQ(reply->form(), takes ? "listing" : "");
        if (takes) {
            EXPECT_EQ(value["names"].size(), app::kPackedListingEntries);
            EXPECT_EQ(value["index"], nullptr);
        } else {
            EXPECT_EQ(value["entries"].size(), app::kPackedListingEntries);
        }
    }
}

}  // namespace
}  // namespace ravelbox::test

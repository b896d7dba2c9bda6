// The dispatcher: name matching, argument decoding and the exact rejections, over a FakeShell.
#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace ravelbox::test {
namespace {

struct BadCall {
    std::string name;
    std::string body;
    std::string rejection;  // the JSON string value
};

std::string invalid(const std::string& key, const std::string& cmd, const std::string& why) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + why;
}
std::string missing(const std::string& cmd, const std::string& key) {
    return "command " + cmd + " missing required key " + key;
}

const std::string kGoodRequest =
    R"({"inputs":["/a"],"dest_dir":"/d","name":"n","target":"zip","level":"fast","zip_method":null,"password":null,"encrypt_names":false,"skip_junk":true,"split_mb":null})";

TEST(Dispatch, BadCallsAreRejectedExactlyAndDoNothing) {
    const std::vector<BadCall> table = {
        {"task_cancel", "{}", missing("task_cancel", "id")},
        {"task_cancel", R"({"id":-1})", invalid("id", "task_cancel", "invalid value: integer `-1`, expected u64")},
        {"task_cancel", R"({"id":1.5})", invalid("id", "task_cancel", "invalid type: floating point `1.5`, expected u64")},
        {"task_cancel", R"({"id":"1"})", invalid("id", "task_cancel", "invalid type: string \"1\", expected u64")},
        {"task_cancel", "[1]", missing("task_cancel", "id")},
        {"task_cancel", "\xff not json", "command task_cancel expected a value for key id but the IPC call used a bytes payload"},
        {"task_remove", R"({"id":null})", invalid("id", "task_remove", "invalid type: null, expected u64")},
        {"task_retry", R"({"id":1})", missing("task_retry", "ask_dest")},
        {"task_retry", R"({"ask_dest":true})", missing("task_retry", "id")},
        {"task_retry", R"({"id":1,"ask_dest":null})", invalid("ask_dest", "task_retry", "invalid type: null, expected a boolean")},
        {"task_password", R"({"id":-1,"password":"x"})", invalid("id", "task_password", "invalid value: integer `-1`, expected u64")},
        {"task_password", R"({"id":1,"password":5})", invalid("password", "task_password", "invalid type: integer `5`, expected a string")},
        {"open_paths", R"({"paths":"a"})", invalid("paths", "open_paths", "invalid type: string \"a\", expected a sequence")},
        {"open_paths", R"({"paths":["a",1]})", invalid("paths", "open_paths", "invalid type: integer `1`, expected a string")},
        {"set_settings", "{}", missing("set_settings", "value")},
        {"set_settings", R"({"value":3})", invalid("value", "set_settings", "invalid type: integer `3`, expected struct Settings")},
        {"set_settings", R"({"value":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]})",
         invalid("value", "set_settings", "invalid length 15, expected at most 14 elements in array")},
        {"compress_start", R"({"request":"x"})", invalid("request", "compress_start", "invalid type: string \"x\", expected struct CompressRequest")},
        {"compress_start", R"({"request":null})", invalid("request", "compress_start", "invalid type: null, expected struct CompressRequest")},
        {"compress_start", R"({"request":[["/a"],"/d","n","zip","fast",null,null,false,true]})",
         invalid("request", "compress_start", "invalid length 9, expected struct CompressRequest with 10 elements")},
        {"compress_start", R"({"request":[["/a"],"/d","n","zip","fast",null,null,false,true,null,1]})",
         invalid("request", "compress_start", "invalid length 11, expected fewer elements in array")},
        {"compress_start", R"({"request":{"dest_dir":"/d","name":"","target":"zip","encrypt_names":false,"skip_junk":false}})",
         invalid("request", "compress_start", "missing field `inputs`")},
        {"compress_start", R"({"request":{"inputs":["/a"],"dest_dir":"/d","name":"","target":"zip","level":"fast","encrypt_names":false,"skip_junk":false,"split_mb":-1}})",
         invalid("request", "compress_start", "invalid value: integer `-1`, expected u64")},
        {"compress_start", R"({"request":{"inputs":["/a"],"dest_dir":"/d","name":null,"target":"zip","level":"fast","encrypt_names":false,"skip_junk":false}})",
         invalid("request", "compress_start", "invalid type: null, expected a string")},
        {"browse_extract", R"({"path":"a","encoding":"auto","indexes":[-1]})",
         invalid("indexes", "browse_extract", "invalid value: integer `-1`, expected u64")},
        {"browse_extract", R"({"path":"a","indexes":[]})", missing("browse_extract", "encoding")},
        {"task_trash", R"({"id":"1"})", invalid("id", "task_trash", "invalid type: string \"1\", expected u64")},
        {"task_reveal", "{}", missing("task_reveal", "id")},
        {"browse_open", R"({"path":"a"})", missing("browse_open", "encoding")},
        {"browse_open", R"({"path":"a","password":1.5,"encoding":"auto"})",
         invalid("password", "browse_open", "invalid type: floating point `1.5`, expected a string")},
        {"compress_suggest", R"({"inputs":[],"target":"rar"})",
         invalid("target", "compress_suggest",
                 "unknown variant `rar`, expected one of `zip`, `7z`, `tar_gz`, `tar_xz`, `tar_zst`, `tar_bz2`, `tar_lz4`, "
                 "`tar_br`, `gz`, `xz`, `zst`, `bz2`, `lz4` or `br`")},
        {"compress_suggest", R"({"target":"zip"})", missing("compress_suggest", "inputs")},
        {"extract_start", R"({"paths":[],"test":"yes"})", invalid("test", "extract_start", "invalid type: string \"yes\", expected a boolean")},
        {"classify", R"({"paths":null})", invalid("paths", "classify", "invalid type: null, expected a sequence")},
        {"pick", "{}", missing("pick", "kind")},
        {"pick", R"({"kind":"files","start":3})", invalid("start", "pick", "invalid type: integer `3`, expected a string")},
    };
    CommandHarness h;
    h.tasks->entries.clear();
    for (const auto& row : table) {
        SCOPED_TRACE(row.name + " " + row.body);
        auto answer = h.call(row.name, row.body);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->first);
        EXPECT_EQ(nlohmann::json::parse(answer->second), row.rejection);
    }
    EXPECT_TRUE(h.noted().empty());
    EXPECT_TRUE(h.shell.events().empty());
    EXPECT_TRUE(h.tasks->entries.empty());
    EXPECT_EQ(get_settings(h.store), Settings{});
}

TEST(Dispatch, OnlyExactNamesAreHandled) {
    CommandHarness h;
    for (std::string name : {"Quit_now", "quit_now ", " pick", "PICK", "app_ready\n", "", "task_clear_finished_", "app"}) {
        SCOPED_TRACE(name);
        auto reply = std::make_shared<TestReply>();
        EXPECT_FALSE(invoke_handler_text(h.ctx, name, "{}", reply));
        EXPECT_EQ(reply->answers(), 0);
    }
    EXPECT_EQ(command_not_found("PICK"), "\"Command PICK not found\"");
    EXPECT_TRUE(h.shell.record().exits.empty());
    // Every one of the nineteen is handled.
    for (std::string name : {"app_ready", "set_settings", "task_retry", "open_paths", "task_cancel", "task_remove",
                             "task_password", "compress_start", "app_interacted", "task_clear_finished",
                             "browse_extract", "quit_now", "task_trash", "task_reveal", "browse_open",
                             "compress_suggest", "extract_start", "classify", "pick"}) {
        EXPECT_TRUE(command_by_name(name).has_value()) << name;
    }
}

TEST(Dispatch, ExtraKeysAreIgnoredAndOptionalsMayBeNullOrMissing) {
    CommandHarness h;
    EXPECT_EQ(h.call("task_cancel", R"({"id":7,"other":[1,2]})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(h.call("task_password", R"({"id":7})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(h.call("task_password", R"({"id":7,"password":null})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(h.call("browse_extract", R"({"path":"a","encoding":"auto","indexes":[]})")->second, "42");
    EXPECT_EQ(h.call("browse_extract", R"({"path":"a","encoding":"auto","indexes":null})")->second, "42");
    EXPECT_EQ(h.call("browse_extract", R"({"path":"a","encoding":"auto"})")->second, "42");
    EXPECT_EQ(h.noted(), (std::vector<std::string>{"browse_extract:0", "browse_extract:all", "browse_extract:all"}));
    EXPECT_EQ(h.call("pick", R"({"kind":"folder","start":null})")->second, "[]");
}

TEST(Dispatch, ArrayAndObjectRequestsAreTheSame) {
    const auto object = read_compress_request(nlohmann::json::parse(kGoodRequest));
    const auto array = read_compress_request(
        nlohmann::json::parse(R"([["/a"],"/d","n","zip","fast",null,null,false,true,null])"));
    ASSERT_TRUE(object && array);
    EXPECT_EQ(object->inputs, array->inputs);
    EXPECT_EQ(object->dest_dir, array->dest_dir);
    EXPECT_EQ(object->level, array->level);
    EXPECT_EQ(object->skip_junk, array->skip_junk);
    EXPECT_FALSE(array->split_mb.has_value());
}

// A job that blocks (here: a destination question that never ends until released) holds back
// no other call, even when many are in flight.
TEST(Dispatch, ABlockedJobHoldsBackNoOtherCall) {
    CommandHarness h;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int blocked = 0;
    h.ctx.services.start_extract = [&](std::vector<std::string>, bool) {
        std::unique_lock lock(m);
        ++blocked;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::vector<std::shared_ptr<TestReply>> waiting;
    for (int i = 0; i < 6; ++i) {
        auto reply = std::make_shared<TestReply>();
        ASSERT_TRUE(invoke_handler_text(h.ctx, "extract_start", R"({"paths":["x"],"test":false})", reply));
        waiting.push_back(reply);
    }
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return blocked == 6; });
    }
    EXPECT_EQ(h.call("compress_suggest", R"({"inputs":[],"target":"zip"})")->second, R"({"name":"Archive","dest_dir":""})");
    {
        std::scoped_lock lock(m);
        release = true;
    }
    cv.notify_all();
    for (auto& r : waiting) EXPECT_EQ(r->wait().second, "null");
    for (auto& r : waiting) EXPECT_EQ(r->answers(), 1);
}

}  // namespace
}  // namespace ravelbox::test

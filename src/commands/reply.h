// The one answer a command call gets: a JSON text on success, a JSON value for a rejection.
// The shell hands one in with every call; it may be answered from any thread, exactly once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ravelbox::app {

class CallReply {
public:
    virtual ~CallReply() = default;
    // Compact JSON of the command's value ("null" for none).
    virtual void ok(std::string json) = 0;
    // Compact JSON of the rejection: an {"code","detail"} object or a string.
    virtual void err(std::string json) = 0;

    // Whether the page takes a value in a packed form that its bridge unpacks into the value
    // itself (a large listing in columns, not as a hundred thousand objects of text).
    virtual bool takes_packed() const { return false; }
    // Only where takes_packed(): the value as the packed form named `form`.
    virtual void ok_packed(std::string_view form, std::string json) {
        (void)form;
        (void)json;
        err("\"the page takes no packed answer\"");
    }
};

using ReplyPtr = std::shared_ptr<CallReply>;

}  // namespace ravelbox::app

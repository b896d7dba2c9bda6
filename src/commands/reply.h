// The one answer a command call gets: a JSON text on success, a JSON value for a rejection.
// The shell hands one in with every call; it may be answered from any thread, exactly once.
#pragma once

#include <memory>
#include <string>

namespace ravelbox::app {

class CallReply {
public:
    virtual ~CallReply() = default;
    // Compact JSON of the command's value ("null" for none).
    virtual void ok(std::string json) = 0;
    // Compact JSON of the rejection: an {"code","detail"} object or a string.
    virtual void err(std::string json) = 0;
};

using ReplyPtr = std::shared_ptr<CallReply>;

}  // namespace ravelbox::app

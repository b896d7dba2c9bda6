#include "platform/gtk/reply_bodies.h"

#include <glib.h>

namespace ravelbox::gtk {

ReplyBodies& ReplyBodies::shared() {
    static ReplyBodies store;
    return store;
}

std::string ReplyBodies::put(std::string body) {
    gchar* random = g_uuid_string_random();
    std::string token(random);
    g_free(random);
    std::scoped_lock lock(mutex_);
    bodies_.insert_or_assign(token, std::move(body));
    return token;
}

std::optional<std::string> ReplyBodies::take(std::string_view token) {
    std::scoped_lock lock(mutex_);
    auto it = bodies_.find(std::string(token));
    if (it == bodies_.end()) return std::nullopt;
    std::string body = std::move(it->second);
    bodies_.erase(it);
    return body;
}

void ReplyBodies::clear() {
    std::scoped_lock lock(mutex_);
    bodies_.clear();
}

}  // namespace ravelbox::gtk

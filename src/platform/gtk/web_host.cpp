#include "platform/gtk/web_host.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/json_writer.h"
#include "common/phase_trace.h"
#include "platform/gtk/page_assets.h"

namespace ravelbox::gtk {

struct Reply::State {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    // The view of the page that asked, and the number the page gave its call so that a large
    // answer can reach it as a script (none: the page did not offer that way).
    WebKitWebView* view = nullptr;
    std::optional<std::uint64_t> script_id;
    std::atomic<bool> answered{false};

    ~State() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (context) g_object_unref(context);
        if (view) g_object_unref(view);
    }
};

namespace {

struct PendingAnswer {
    std::shared_ptr<Reply::State> state;
    std::string text;
    bool as_script = false;  // `text` is the script that hands the answer to the page
};

// From this size on, an answer the page offered to take as a script is sent as one: a call of the
// page's "__ravelboxReply" with [its number, the answer] (the form the page's script engine reads
// as fast as JSON), and the message itself is answered by kScriptAnswered. As a script value the
// text would be copied four times over on its way out (a script string made from UTF-8, a copy
// for the other thread, the message) and then parsed from one more string in the page: for a
// listing of megabytes, most of the time it takes to reach the page and fresh memory each time.
constexpr std::size_t kScriptAnswer = 256 * 1024;
constexpr const char* kScriptAnswered = "{\"sent\":\"script\"}";
constexpr std::string_view kScriptCall = "__ravelboxReply([";

// The answer's text as a script string. Made from a counted buffer, which the script engine reads
// about three times faster than a zero-ended one (a listing answer runs to megabytes); the buffer
// keeps the text alive for as long as the engine holds on to it.
JSCValue* answer_value(JSCContext* context, std::string text) {
    auto owned = std::make_unique<std::string>(std::move(text));
    const char* data = owned->data();
    const std::size_t size = owned->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); }, owned.release());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

gboolean deliver_answer(gpointer data) {
    std::unique_ptr<PendingAnswer> answer(static_cast<PendingAnswer*>(data));
    app::trace_phase("on the main thread");
    if (answer->as_script) {
        // Sent before the message's own answer, on the same channel, so the page has the value
        // by the time that answer arrives.
        webkit_web_view_evaluate_javascript(answer->state->view, answer->text.data(), static_cast<gssize>(answer->text.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        app::trace_phase("script sent");
        answer->text = kScriptAnswered;
    }
    g_clear_object(&answer->state->view);  // here, on the thread that owns the view
    JSCValue* value = answer_value(answer->state->context, std::move(answer->text));
    app::trace_phase("script value made");
    webkit_script_message_reply_return_value(answer->state->reply, value);
    app::trace_phase("handed to the page");
    g_object_unref(value);
    return G_SOURCE_REMOVE;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void fail_request(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(g_quark_from_static_string("ravelbox-page"), 1, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

Reply::~Reply() {
    if (state_ && !state_->answered.load()) send("err", "\"the command gave no answer\"");
}

void Reply::ok(std::string json) { send("ok", std::move(json)); }
void Reply::err(std::string json) { send("err", std::move(json)); }
bool Reply::takes_script() const { return state_ && state_->script_id && state_->view; }
void Reply::ok_packed(std::string_view form, std::string json) { send("ok", std::move(json), form); }

void Reply::send(std::string_view key, std::string json, std::string_view form) {
    if (!state_ || state_->answered.exchange(true)) return;
    // The script engine holds a UTF-8 text with even one character beyond ASCII at two bytes a
    // character, and builds, copies and hands it to the page at that size: for a large listing
    // with a few such names, about twice the time. Escaped, those characters cost six bytes each
    // and the text stays at one byte a character: worth it while they are a small share.
    if (const std::size_t beyond = app::count_beyond_ascii(json); beyond != 0 && beyond <= json.size() / 8) {
        json = app::escape_beyond_ascii(json);
    }
    // Wrapped where it lies: a listing's text is large, and its writer leaves room to spare.
    // A packed answer is always a script: the message's own answer could not say its form.
    const bool as_script = state_->script_id && state_->view && (!form.empty() || json.size() >= kScriptAnswer);
    std::string head = "{\"" + std::string(key) + "\":";
    if (as_script) head = std::string(kScriptCall) + std::to_string(*state_->script_id) + "," + head;
    json.insert(0, head);
    if (!as_script) {
        json += "}";
    } else if (form.empty()) {
        json += "}])";
    } else {
        // [number, answer, form]: the page's bridge unpacks the answer's value by its form.
        json += "},\"";
        json += form;
        json += "\"])";
    }
    app::trace_phase("answer ready");
    auto answer = std::make_unique<PendingAnswer>(PendingAnswer{state_, std::move(json), as_script});
    g_main_context_invoke(nullptr, deliver_answer, answer.release());  // deliver_answer takes it back
}

WebHost::WebHost(MessageHandler handler, bool automation) : handler_(std::move(handler)) {
    WebKitWebContext* context = webkit_web_context_get_default();
    static bool scheme_registered = false;
    if (!scheme_registered) {
        webkit_web_context_register_uri_scheme(context, "app", &WebHost::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
        scheme_registered = true;
    }

    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "ravelbox", nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::ravelbox", G_CALLBACK(&WebHost::on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_,
                                         "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebHost::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebHost::on_load_changed), this);
    // The page never downloads anything.
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
                     nullptr);
}

WebHost::~WebHost() {
    if (view_) g_object_unref(view_);
    if (content_) g_object_unref(content_);
}

void WebHost::load() { webkit_web_view_load_uri(view_, kStartUri); }

void WebHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageAsset* asset = resolve_page_asset(path ? path : "/");
    if (!asset) return fail_request(request, "no page file");
    std::optional<std::string> bytes = decompress_asset(*asset);
    if (!bytes) return fail_request(request, "damaged page file");

    // The stream owns the bytes: they go when it is finalized.
    auto owned = std::make_unique<std::string>(std::move(*bytes));
    const gint64 length = static_cast<gint64>(owned->size());
    GInputStream* stream = g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()), nullptr);
    g_object_set_data_full(G_OBJECT(stream), "page-bytes", owned.release(),
                           [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (mime == "text/html") {
        std::string policy(kPagePolicy);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean WebHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    app::trace_phase("received");
    auto* self = static_cast<WebHost*>(data);
    auto state = std::make_shared<Reply::State>();
    state->reply = webkit_script_message_reply_ref(reply);
    state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Reply answer(state);

    // Only the program's own page may call; anything it navigated to is refused outright.
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (!uri || !starts_with(uri, "app://")) {
        answer.err("\"not allowed\"");
        return TRUE;
    }
    {
        std::scoped_lock lock(self->events_mutex_);
        if (!self->page_ready_) {
            self->page_ready_ = true;
            if (!self->events_.empty()) self->schedule_drain_locked();
        }
    }

    char* text = jsc_value_to_json(value, 0);
    nlohmann::json message = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!message.is_object()) {
        answer.err("\"malformed message\"");
        return TRUE;
    }
    MessageKind kind;
    std::string name;
    if (auto it = message.find("command"); it != message.end() && it->is_string()) {
        kind = MessageKind::Command;
        name = it->get<std::string>();
    } else if (auto op = message.find("operation"); op != message.end() && op->is_string()) {
        kind = MessageKind::Operation;
        name = op->get<std::string>();
    } else {
        answer.err("\"malformed message\"");
        return TRUE;
    }
    if (auto id = message.find("reply"); id != message.end() && id->is_number_unsigned()) {
        state->script_id = id->get<std::uint64_t>();
        state->view = WEBKIT_WEB_VIEW(g_object_ref(self->view_));
    }
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    self->handler_(kind, std::move(name), std::move(args), std::move(answer));
    return TRUE;
}

gboolean WebHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !starts_with(uri, "app://")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void WebHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* self = static_cast<WebHost*>(data);
    std::scoped_lock lock(self->events_mutex_);
    self->events_.clear();
    self->page_ready_ = false;
}

void WebHost::emit(std::string name, std::string payload_json) {
    std::scoped_lock lock(events_mutex_);
    events_.emplace_back(std::move(name), std::move(payload_json));
    if (page_ready_) schedule_drain_locked();
}

void WebHost::schedule_drain_locked() {
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    g_idle_add(&WebHost::drain_events, this);
}

gboolean WebHost::drain_events(gpointer data) {
    auto* self = static_cast<WebHost*>(data);
    std::vector<std::pair<std::string, std::string>> batch;
    {
        std::scoped_lock lock(self->events_mutex_);
        self->drain_scheduled_ = false;
        if (!self->page_ready_) return G_SOURCE_REMOVE;
        batch.swap(self->events_);
    }
    if (batch.empty()) return G_SOURCE_REMOVE;
    std::string script = "window.__ravelboxEvents&&window.__ravelboxEvents([";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) script += ',';
        script += '[';
        script += nlohmann::json(batch[i].first).dump();
        script += ',';
        script += batch[i].second;
        script += ']';
    }
    script += "])";
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace ravelbox::gtk

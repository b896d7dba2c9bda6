// The web view that shows the page: serves the compiled-in page at app://, carries the page's
// messages to the native side and their replies back, and feeds it events in order.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravelbox::gtk {

// The one answer to a page message: {"ok": value} or {"err": value}. Safe to answer from any
// thread; the answer is delivered on the main thread. A reply dropped unanswered answers an error,
// so the page never waits for ever.
class Reply {
public:
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // `json` is a JSON text (compact); "null" for nothing.
    void ok(std::string json);
    void err(std::string json);
    // Whether the page offered to take an answer as a script call (then ok_packed may be used).
    bool takes_script() const;
    // The value in a packed form the page's bridge unpacks, named by `form`; always as a script.
    void ok_packed(std::string_view form, std::string json);

private:
    void send(std::string_view key, std::string json, std::string_view form = {});
    std::shared_ptr<State> state_;
};

enum class MessageKind { Command, Operation };

// Gets each message of the page: a command of the program or an operation of the shell, by name,
// with its arguments. Called on the main thread; it may answer later from any thread.
using MessageHandler = std::function<void(MessageKind kind, std::string name, nlohmann::json args, Reply reply)>;

class WebHost {
public:
    // `automation`: the view is one a WebDriver session drives (test builds only).
    explicit WebHost(MessageHandler handler, bool automation = false);
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* view() const { return view_; }
    // Loads the page's start file.
    void load();
    // Queues one event for the page; safe from any thread. Events reach the page in the order they
    // were queued, batched, once the page has sent its first message; a new load drops them.
    void emit(std::string name, std::string payload_json);

    static constexpr const char* kStartUri = "app://localhost/index.html";

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean drain_events(gpointer self);
    void schedule_drain_locked();

    MessageHandler handler_;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;

    std::mutex events_mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    bool page_ready_ = false;
    bool drain_scheduled_ = false;
};

}  // namespace ravelbox::gtk

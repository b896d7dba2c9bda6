/*
 * Starts a named, detached thread by handing a heap-allocated Start across pthread_create.
 * Ownership passes to the new thread only when creation succeeds; on failure the caller's
 * unique_ptr frees it.
 */
#include "tasks/task_thread.h"

#include <pthread.h>

#include <cerrno>
#include <memory>

#include "ravelbox/error.h"

namespace ravelbox::app {
namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* arg) {
    // Takes ownership first, so name and body are freed when the thread function returns.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    pthread_setname_np(pthread_self(), start->name.c_str());
    // An exception leaving body would end the process, so body has to handle its own.
    start->body();
    return nullptr;
}

class Attributes {
public:
    Attributes() { ok_ = pthread_attr_init(&attr_) == 0; }
    ~Attributes() {
        if (ok_) pthread_attr_destroy(&attr_);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    bool ok() const { return ok_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    bool ok_ = false;
};

std::string error_text(int err) { return IoError::from_errno(err).text(); }

}  // namespace

tl::expected<void, std::string> start_detached_thread(std::string name, std::size_t stack_size,
                                                      std::function<void()> body) {
    // pthread_setname_np refuses longer names instead of cutting them.
    if (name.size() > 15) name.resize(15);
    Attributes attr;
    if (!attr.ok()) return tl::unexpected(error_text(ENOMEM));
    if (int err = pthread_attr_setstacksize(attr.get(), stack_size); err != 0) return tl::unexpected(error_text(err));
    if (int err = pthread_attr_setdetachstate(attr.get(), PTHREAD_CREATE_DETACHED); err != 0) {
        return tl::unexpected(error_text(err));
    }
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    pthread_t thread{};
    if (int err = pthread_create(&thread, attr.get(), thread_main, start.get()); err != 0) {
        return tl::unexpected(error_text(err));
    }
    // By now the thread may have freed the object; release gives up the pointer without touching
    // it.
    start.release();  // the thread owns it now
    return {};
}

}  // namespace ravelbox::app

/*
 * Builds the shell configuration after checking that the start page resolves and decompresses. A
 * helper thread with a larger stack can do the work, handing back the result or the failure text
 * through a job on the waiting caller's stack.
 */
#include "app/shell_config.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>

#include "platform/gtk/page_assets.h"

namespace ravelbox::app {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<ShellConfig> config;
    std::string failure;
};

void* build_config(void* data) {
    auto& job = *static_cast<ConfigJob*>(data);
    // An exception leaving a thread function would terminate the program, so its text is carried
    // back.
    try {
        job.config = generated_context();
    } catch (const std::exception& e) {
        job.failure = e.what();
    }
    return nullptr;
}

}  // namespace

ShellConfig generated_context() {
    ShellConfig config;
    const gtk::PageAsset* start = gtk::resolve_page_asset("/index.html");
    // The path is compared as well, so an asset resolved under another name does not count.
    if (!start || start->path != "/index.html") throw std::runtime_error("the page has no start file");
    if (!gtk::decompress_asset(*start)) throw std::runtime_error("the page's start file does not decode");
    config.page_files = gtk::page_assets().size();
    return config;
}

ShellConfig generated_context_on_large_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    ConfigJob job;
    pthread_t thread;
    const int started = pthread_create(&thread, &attr, build_config, &job);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    // `job` may be read, and may go out of scope, only after the join.
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "the generated shell configuration failed during its creation: %s\n", job.failure.c_str());
        // _Exit skips the normal cleanup, hence the explicit flush.
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*job.config);
}

}  // namespace ravelbox::app

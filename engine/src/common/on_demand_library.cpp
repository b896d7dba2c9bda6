#include "common/on_demand_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace ravelbox {

namespace {

[[noreturn]] void stop(const char* what, const char* name) {
    const char* detail = dlerror();
    std::fprintf(stderr, "ravelbox: cannot load %s %s: %s\n", what, name, detail ? detail : "not found");
    std::abort();
}

}  // namespace

void* OnDemandLibrary::symbol(const char* name) {
    std::call_once(opened_, [this] {
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) stop("library", soname_);
    });
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) stop("function", name);
    return address;
}

}  // namespace ravelbox

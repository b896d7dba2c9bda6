// A shared library opened the first time one of its functions is called, not at start-up.
//
// OpenSSL and ICU are large: binding their symbols costs every run a few milliseconds, which is
// most of the time taken to extract a small archive, while most runs never decrypt or decode a
// legacy name. The engine therefore calls them through forwarding functions of the same names
// (crypto/openssl_on_demand.cpp, names/icu_on_demand.cpp) that open the library on first use.
//
// Each library is one constinit object at namespace scope. A library or symbol that cannot be
// found is the fault the dynamic loader reports at start for a missing dependency: the process
// stops with a message naming it.
#pragma once

#include <mutex>

namespace ravelbox {

class OnDemandLibrary {
public:
    explicit constexpr OnDemandLibrary(const char* soname) : soname_(soname) {}
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    // The address of `name`, opening the library first if need be. Thread-safe.
    void* symbol(const char* name);

private:
    // Trivially destroyed, so a first call made while the process exits still finds it whole.
    // The handle is never closed: functions looked up from it stay in use until exit, as with a
    // library linked at start.
    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
};

}  // namespace ravelbox

// Defines `name` as a function that forwards to the library's own `name`, looked up once. The
// forwarders are hidden, so only this program's own calls go through them: any other library
// loaded in the process binds straight to the real one.
#define RAVELBOX_ON_DEMAND_NAME_TEXT(name) #name
#define RAVELBOX_ON_DEMAND_NAME(name) RAVELBOX_ON_DEMAND_NAME_TEXT(name)
#define RAVELBOX_ON_DEMAND(library, ret, name, params, args)                                          \
    extern "C" __attribute__((visibility("hidden"))) ret name params {                               \
        static const auto real = reinterpret_cast<ret(*) params>(library.symbol(RAVELBOX_ON_DEMAND_NAME(name))); \
        return real args;                                                                             \
    }

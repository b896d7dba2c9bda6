// ICU's exemplar characters, loaded once per language on first use.
#include "names/exemplar_sets.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/ulocdata.h>

namespace ravelbox {

namespace {

struct SetCloser {
    void operator()(USet* set) const { uset_close(set); }
};
using SetPtr = std::unique_ptr<USet, SetCloser>;

struct LocaleDataCloser {
    void operator()(ULocaleData* data) const { ulocdata_close(data); }
};
using LocaleDataPtr = std::unique_ptr<ULocaleData, LocaleDataCloser>;

struct LoadedSets {
    SetPtr main;
    SetPtr auxiliary;
};

SetPtr load(ULocaleData* data, ULocaleDataExemplarSetType type) {
    UErrorCode err = U_ZERO_ERROR;
    SetPtr set(ulocdata_getExemplarSet(data, nullptr, USET_ADD_CASE_MAPPINGS, type, &err));
    if (U_FAILURE(err) || !set) return nullptr;
    // A frozen set answers lookups faster and may be read by several threads at once.
    uset_freeze(set.get());
    return set;
}

LoadedSets load_language(const std::string& language) {
    UErrorCode err = U_ZERO_ERROR;
    LocaleDataPtr data(ulocdata_open(language.c_str(), &err));
    if (U_FAILURE(err) || !data) return {};
    return {load(data.get(), ULOCDATA_ES_STANDARD), load(data.get(), ULOCDATA_ES_AUXILIARY)};
}

}  // namespace

ExemplarSets exemplar_sets(std::string_view language) {
    static std::mutex mutex;
    static std::map<std::string, LoadedSets, std::less<>> loaded;
    const std::scoped_lock lock(mutex);
    auto it = loaded.find(language);
    if (it == loaded.end()) {
        std::string key(language);
        it = loaded.emplace(key, load_language(key)).first;
    }
    return {it->second.main.get(), it->second.auxiliary.get()};
}

}  // namespace ravelbox

// The letters each language is written with, as ICU's locale data lists them.
#pragma once

#include <string_view>

#include <unicode/uset.h>

namespace ravelbox {

// A language's exemplar characters, both letter cases: the main set (the letters of everyday
// writing) and the auxiliary set (letters met in loanwords and names). Either is null when ICU has
// no data for the language. The sets are built once per process, frozen, and shared by threads.
struct ExemplarSets {
    const USet* main = nullptr;
    const USet* auxiliary = nullptr;
};

ExemplarSets exemplar_sets(std::string_view language);

}  // namespace ravelbox

// Running a table of legacy name sets through the automatic name-encoding choice and counting,
// per code page and per way of asking (no locale, the set's own locale, a rival locale), how many
// sets read right. "Right" means every name comes back as the original text.
#pragma once

#include <gtest/gtest.h>

#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ravelbox/error.h"
#include "names/iconv_names.h"
#include "names/name_encoding.h"

namespace ravelbox::test {

enum Column { kNoLocale, kOwnLocale, kRivalLocale, kColumns };
inline constexpr const char* kColumnNames[kColumns] = {"no locale", "own locale", "rival locale"};

struct LegacyNameSet {
    const char* charset;  // iconv's name for the code page the names are written in
    const char* own_locale;
    const char* rival_locale;  // a locale whose own code page would also decode the bytes
    std::vector<std::string> names;
};

struct SetTally {
    int right[kColumns] = {};
    int sets = 0;
};

struct TableTally {
    std::map<std::string, SetTally> by_charset;
    SetTally overall;
    std::vector<std::string> misses;  // "charset names... with column: read as ..."

    std::string summary() const {
        std::ostringstream out;
        const auto row = [&](const std::string& label, const SetTally& t) {
            out << std::left << std::setw(12) << label;
            for (int column = 0; column < kColumns; ++column) {
                out << "  " << std::right << std::setw(3) << t.right[column] << "/" << std::setw(3) << t.sets;
            }
            out << "\n";
        };
        out << "right / sets:  no locale, own locale, rival locale\n";
        for (const auto& [charset, tally] : by_charset) row(charset, tally);
        row("overall", overall);
        for (const auto& miss : misses) out << "  miss: " << miss << "\n";
        return out.str();
    }
};

// The names as the listing shows them when chosen automatically under `locale`.
inline std::vector<std::string> read_automatically(const std::vector<std::string>& raw,
                                                   std::optional<std::string_view> locale) {
    std::vector<RawEntry> entries(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) entries[i].name = entry_name_from_bytes(raw[i]);
    EntryNameDecoder decoder(choose_name_encoding(entries, locale), false);
    std::vector<std::string> out;
    for (const RawEntry& entry : entries) out.push_back(decoder.decode(entry.name));
    return out;
}

// Encodes every set with iconv and tallies how each reads. A set must be 6 to 40 bytes long, and
// none of its non-ASCII names may happen to be valid UTF-8: such a name stays UTF-8 whatever the
// guess, so the set would test that rule and not the guess.
inline TableTally tally_name_sets(const std::vector<LegacyNameSet>& sets) {
    TableTally tally;
    for (const LegacyNameSet& set : sets) {
        const auto raw = iconv_names(set.charset, set.names);
        EXPECT_EQ(raw.size(), set.names.size()) << set.charset << " " << set.names[0];
        if (raw.size() != set.names.size()) continue;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            bytes += raw[i].size();
            const bool ascii = raw[i] == set.names[i];
            EXPECT_TRUE(ascii || !is_valid_utf8(raw[i])) << set.names[i] << " is valid UTF-8 in " << set.charset;
        }
        EXPECT_GE(bytes, 6U) << set.names[0];
        EXPECT_LE(bytes, 40U) << set.names[0];
        const std::optional<std::string_view> locales[kColumns] = {std::nullopt, set.own_locale, set.rival_locale};
        SetTally& row = tally.by_charset[set.charset];
        ++row.sets;
        ++tally.overall.sets;
        for (int column = 0; column < kColumns; ++column) {
            const auto read = read_automatically(raw, locales[column]);
            const bool right = read == set.names;
            row.right[column] += right;
            tally.overall.right[column] += right;
            if (!right) {
                std::string miss = std::string(set.charset) + " [";
                for (const auto& name : set.names) miss += name + " ";
                miss += "] with " + std::string(kColumnNames[column]) + ": read as [";
                for (const auto& name : read) miss += name + " ";
                tally.misses.push_back(miss + "]");
            }
        }
    }
    return tally;
}

}  // namespace ravelbox::test

// Names written in a legacy code page by the iconv command, for tests of the name-encoding guess.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace ravelbox::test {

// The names in the code page iconv calls `charset`: one run, one name per line (a line feed is
// 0x0A in every code page used here and never part of a multi-byte character).
inline std::vector<std::string> iconv_names(const std::string& charset, const std::vector<std::string>& names) {
    TempDir dir;
    std::string text;
    for (const auto& name : names) text += name + "\n";
    write_file(dir / "utf8.txt", text);
    run_ok("iconv -f UTF-8 -t " + charset + " " + shell_quote((dir / "utf8.txt").string()) + " > " +
           shell_quote((dir / "encoded.txt").string()));
    const std::string encoded = read_file(dir / "encoded.txt");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at = encoded.find('\n'); at != std::string::npos; at = encoded.find('\n', start)) {
        out.push_back(encoded.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

}  // namespace ravelbox::test

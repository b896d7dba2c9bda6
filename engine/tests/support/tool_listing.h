// Parsing the long listings of the independent tools (`cpio -itv`, `bsdtar -tv`), whose lines
// look like `ls -l`: "drwxr-xr-x   2 0   0   0 Mar  4  2021 dir", links as "name -> target"
// and, for bsdtar's hard links, "name link to target".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ravelbox::test {

struct ToolEntry {
    char type = '-';    // the first letter of the permissions: '-', 'd', 'l', 'h' (hard link) ...
    std::string perms;  // the nine permission letters
    std::uint64_t size = 0;
    std::string date;   // the three date words joined by one space: "Mar 4 2021" or "Mar 4 05:06"
    std::string name;
    std::optional<std::string> target;  // of "->" or "link to"
};

inline std::vector<ToolEntry> parse_tool_listing(const std::string& output) {
    std::vector<ToolEntry> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 10 || line.find(" blocks") != std::string::npos) continue;
        std::istringstream f(line);
        std::string perms, links, uid, gid, size, mon, day, when;
        if (!(f >> perms >> links >> uid >> gid >> size >> mon >> day >> when)) continue;
        ToolEntry e;
        e.type = perms[0];
        e.perms = perms.substr(1, 9);
        e.size = std::stoull(size);
        e.date = mon + " " + day + " " + when;
        f.get();
        std::getline(f, e.name);
        for (const std::string arrow : {" -> ", " link to "}) {
            if (const auto at = e.name.find(arrow); at != std::string::npos) {
                e.target = e.name.substr(at + arrow.size());
                e.name.resize(at);
                if (arrow == " link to ") e.type = 'h';
                break;
            }
        }
        out.push_back(e);
    }
    return out;
}

// A time as the tools print the date of an old entry, in UTC: "Mar 4 2021".
inline std::string tool_day(std::int64_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%b %e %Y", &tm);
    std::string s = buf;
    if (const auto at = s.find("  "); at != std::string::npos) s.erase(at, 1);
    return s;
}

inline std::string perms_letters(std::uint32_t mode) {
    std::string s;
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (mode & (0400U >> i)) ? letters[i] : '-';
    return s;
}

}  // namespace ravelbox::test

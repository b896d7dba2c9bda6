// Detection: the checks of every format row, run in the order of their ranks.
#include "ravelbox/detect.h"


#include <algorithm>
#include <array>
#include <vector>

#include "common/source.h"
#include "formats/format_table.h"
#include "open/detect_name.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

// Detection looks at this many leading bytes; a tar header is exactly this long.
constexpr std::size_t kHeaderSize = 512;

// Every row's checks, in the order of their ranks.
const std::vector<const DetectCheck*>& checks_in_order() {
    static const std::vector<const DetectCheck*> ordered = [] {
        std::vector<const DetectCheck*> all;
        for (const FormatRow& row : format_rows())
            for (const DetectCheck& check : row.detection) all.push_back(&check);
        std::sort(all.begin(), all.end(), [](const DetectCheck* a, const DetectCheck* b) { return a->rank < b->rank; });
        return all;
    }();
    return ordered;
}

}  // namespace

std::string lowercase_file_name(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    std::string text = lossy_utf8(name.native());
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

Result<Detected> detect_format(const ArchiveSource& source) {
    auto opened = open_source(source);
    if (!opened) return tl::unexpected(EngineError::io(opened.error()));
    ByteSource& stream = **opened;

    std::array<std::byte, kHeaderSize> buffer{};
    auto n = stream.read_up_to(buffer);
    if (!n) return tl::unexpected(EngineError::read(n.error()));
    // An empty file holds no archive, whatever its name promises: a stream named by its extension
    // would otherwise be taken for one and then fail as damaged.
    if (*n == 0) return tl::unexpected(EngineError::not_archive());
    const auto header = std::span<const std::byte>(buffer).first(*n);

    const std::string name = lowercase_file_name(source.path);
    const DetectInput input{source, stream, header, name};
    for (const DetectCheck* check : checks_in_order())
        if (auto answer = check->run(input)) return std::move(*answer);
    return tl::unexpected(EngineError::not_archive());
}

bool probe_archive(const fs::path& path) { return detect_path(path).has_value(); }

}  // namespace ravelbox

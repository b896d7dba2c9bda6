// The format table: one row per archive format with everything the engine knows of it by name,
// how detection recognises it, how it is listed and how it is extracted. Adding a format is a
// folder under formats/ and a row here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ravelbox/error.h"
#include "ravelbox/format.h"
#include "formats/format_calls.h"
#include "common/reader.h"
#include "common/source.h"

namespace ravelbox {

// What every detection check is given: the source, one stream over it (a check seeks where it
// needs), the first bytes of the archive (up to 512) and the file name in lower case.
struct DetectInput {
    const ArchiveSource& source;
    ByteSource& stream;
    std::span<const std::byte> header;
    std::string_view lowercase_name;
};

// One detection check. Checks of every row run in ascending `rank` (ranks are unique across the
// table); the first that answers decides, with a format (possibly not its row's own: a compressed
// stream may hold tar) or with a failure. Nothing: not this check's archive.
struct DetectCheck {
    int rank = 0;
    std::optional<Result<Detected>> (*run)(const DetectInput& input) = nullptr;
};

// Where an archive found inside a self-extracting executable begins for its reader.
enum class EmbeddedOffset : std::uint8_t { AtSignature, WholeFile };

// A signature that is looked for inside a self-extractor's overlay.
struct EmbeddedStart {
    bool (*starts_here)(std::span<const std::byte> at) = nullptr;
    EmbeddedOffset offset = EmbeddedOffset::AtSignature;
};

// How the display name takes the compression around the archive.
enum class NameRule : std::uint8_t {
    Fixed,            // "ZIP", "RPM" (whatever its payload's compression)
    WithCompression,  // "TAR", "TAR.GZ"
    CompressionOnly,  // a single stream: "GZ", "XZ"
};

// What the row writes (formats/format_writer.h); a row without one cannot be written.
struct FormatWriter;

struct FormatRow {
    ArchiveFormat format;
    std::string_view name;
    NameRule name_rule = NameRule::Fixed;
    std::span<const DetectCheck> detection;
    std::optional<EmbeddedStart> embedded;
    ListFn list = nullptr;        // none: the format is recognised but not read
    ExtractFn extract = nullptr;  // none: the format is recognised but not extracted
    const FormatWriter* writer = nullptr;
    // Extraction counts the archive's bytes read as the job's progress instead of the entries'
    // sizes: a single stream's decoded size is not known before its end.
    bool progress_by_source = false;
    // Where the format names the volumes of a set its own way (not name.001, name.002, ...): the
    // first volume of the set `path` belongs to when that file exists, otherwise `path`.
    std::filesystem::path (*first_volume)(const std::filesystem::path& path) = nullptr;
};

// The display name: "ZIP", "TAR.GZ", "XZ".
std::string format_display_name(const FormatRow& row, std::optional<StreamCompression> compression);

// Every row, in the order of the enumeration.
std::span<const FormatRow> format_rows();
const FormatRow& format_row(ArchiveFormat format);

}  // namespace ravelbox

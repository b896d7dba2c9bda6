// Lists an archive for the extraction tests: detection, then the format's own listing, the names
// taken as they are stored (the fixtures are UTF-8).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "ravelbox/detect.h"
#include "formats/ar/ar_reader.h"
#include "formats/cpio/cpio_reader.h"
#include "formats/lha/lha_reader.h"
#include "formats/tar/tar_listing.h"
#include "ravelbox/listing.h"
#include "common/source.h"
#include "open/list_entries.h"

namespace ravelbox::test {

inline ArchiveListing listing_of(const std::filesystem::path& archive) {
    ArchiveListing listing;
    auto source = discover_volumes(archive);
    EXPECT_TRUE(source) << archive;
    if (!source) return listing;
    auto detected = detect_format(*source);
    EXPECT_TRUE(detected) << archive;
    if (!detected) return listing;
    source->offset = detected->offset;
    listing.source = *source;
    listing.format = detected->format;
    listing.compression = detected->compression;
    JobProgress progress;
    Result<RawListing> raw = RawListing{};
    if (detected->format == ArchiveFormat::Stream) {
        // The single stream's entry is named here as the tests expect, without decoding it.
        RawEntry e;
        std::string name = archive.filename().native();
        name = name.substr(0, name.rfind('.'));
        e.name = EntryName::utf8(name);
        raw->entries.push_back(e);
    } else {
        raw = list_entries(*source, detected->format, detected->compression, std::nullopt, progress);
    }
    EXPECT_TRUE(raw) << (raw ? "" : error_message(raw.error()));
    if (!raw) return listing;
    listing.damaged = raw->damaged;
    for (std::size_t i = 0; i < raw->entries.size(); ++i) {
        const RawEntry& r = raw->entries[i];
        ArchiveEntry e;
        e.path = r.name.bytes;
        if (r.backslashes) std::replace(e.path.begin(), e.path.end(), '\\', '/');
        if (r.link_target) e.link_target = r.link_target->bytes;
        e.mtime = r.mtime;
        e.mode = r.mode;
        e.index = i;
        e.size = r.size;
        e.packed_size = r.packed_size;
        e.encrypted = r.encrypted;
        e.kind = r.kind;
        e.unsafe_name = r.unsafe_name;
        listing.entries.push_back(std::move(e));
    }
    listing.raw_entries = std::move(raw->entries);
    return listing;
}

}  // namespace ravelbox::test

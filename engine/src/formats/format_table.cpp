#include "formats/format_table.h"

#include <array>
#include <cctype>

#include "formats/ar/ar_detect.h"
#include "formats/ar/ar_extract.h"
#include "formats/ar/ar_reader.h"
#include "formats/cab/cab_archive.h"
#include "formats/cab/cab_detect.h"
#include "formats/cab/cab_extract.h"
#include "formats/cpio/cpio_detect.h"
#include "formats/cpio/cpio_extract.h"
#include "formats/cpio/cpio_reader.h"
#include "formats/cpio/rpm_detect.h"
#include "formats/iso/iso_detect.h"
#include "formats/iso/iso_extract.h"
#include "formats/iso/iso_reader.h"
#include "formats/lha/lha_detect.h"
#include "formats/lha/lha_extract.h"
#include "formats/lha/lha_reader.h"
#include "formats/rar/rar_detect.h"
#include "formats/rar/rar_extract.h"
#include "formats/rar/rar_listing.h"
#include "formats/rar/rar_volumes.h"
#include "formats/self_extractor_detect.h"
#include "formats/sevenz/sevenz_archive_writer.h"
#include "formats/sevenz/sevenz_detect.h"
#include "formats/sevenz/sevenz_extract.h"
#include "formats/sevenz/sevenz_listing.h"
#include "formats/single/single_detect.h"
#include "formats/single/single_extract.h"
#include "formats/single/single_listing.h"
#include "formats/single/single_writer.h"
#include "formats/tar/tar_archive_writer.h"
#include "formats/tar/tar_detect.h"
#include "formats/tar/tar_extract.h"
#include "formats/tar/tar_listing.h"
#include "formats/zip/zip_archive_writer.h"
#include "formats/zip/zip_detect.h"
#include "formats/zip/zip_extract.h"
#include "formats/zip/zip_listing.h"

namespace ravelbox {
namespace {

namespace check = detect_check;

// Detection's order across all rows. Signatures at the start of the file come first, the tar
// checksum after them (a tar header's name field may begin with any of them), then compressed
// streams, then the probes that read elsewhere in the file: the ISO descriptor, a self-extractor's
// overlay, and last the ZIP end record, which any file with a stray "PK" near its end might match.
constexpr std::array kZipChecks{DetectCheck{10, check::zip_signature}, DetectCheck{130, check::zip_end}};
constexpr std::array kSevenzChecks{DetectCheck{20, check::sevenz_signature},
                                   // Finds the archive of any row with an embedded start.
                                   DetectCheck{120, check::self_extractor}};
constexpr std::array kRarChecks{DetectCheck{30, check::rar_signature}};
constexpr std::array kCabChecks{DetectCheck{40, check::cab_signature}};
constexpr std::array kLhaChecks{DetectCheck{50, check::lha_header}};
constexpr std::array kArChecks{DetectCheck{60, check::ar_signature}};
constexpr std::array kCpioChecks{DetectCheck{70, check::cpio_magic}};
constexpr std::array kRpmChecks{DetectCheck{80, check::rpm_package}};
constexpr std::array kTarChecks{DetectCheck{90, check::tar_header}};
constexpr std::array kStreamChecks{DetectCheck{100, check::compressed_stream}};
constexpr std::array kIsoChecks{DetectCheck{110, check::iso_descriptor}};

Result<RawListing> list_stream_row(const ListRequest& r);

// Detection takes a compressed file for a tar or cpio archive by its first decoded bytes alone, and
// a file may merely begin like one (a CSV of numbers that starts "070701"): such a file, compressed
// as it is, must open. When the listing fails and the first header does not read as one, the file
// is listed as the single compressed file it is; a failure after a good first header is damage.
Result<RawListing> single_file_unless_archive(Result<RawListing> listed, const ListRequest& r,
                                              bool (*first_header_reads)(const ArchiveSource&,
                                                                         std::optional<StreamCompression>)) {
    if (listed || !r.compression || listed.error().kind() != EngineError::Kind::Corrupt ||
        first_header_reads(r.source, r.compression))
        return listed;
    auto single = list_stream_row(r);
    if (!single) return listed;
    single->format = ArchiveFormat::Stream;
    return single;
}

Result<RawListing> list_zip_row(const ListRequest& r) { return list_zip(r.source, r.password, r.progress); }
Result<RawListing> list_sevenz_row(const ListRequest& r) { return list_sevenz(r.source, r.password, r.progress); }
Result<RawListing> list_ar_row(const ListRequest& r) { return list_ar(r.source, r.progress); }
// An RPM package's payload is a cpio archive that starts where detection found it.
Result<RawListing> list_rpm_row(const ListRequest& r) { return list_cpio(r.source, r.compression, r.progress); }
Result<RawListing> list_cpio_row(const ListRequest& r) {
    return single_file_unless_archive(list_cpio(r.source, r.compression, r.progress), r, cpio_first_header_reads);
}
Result<RawListing> list_tar_row(const ListRequest& r) {
    return single_file_unless_archive(list_tar(r.source, r.compression, r.progress), r, tar_first_header_reads);
}
Result<RawListing> list_rar_row(const ListRequest& r) { return list_rar(r.source, r.password, r.progress); }
Result<RawListing> list_lha_row(const ListRequest& r) { return list_lha(r.source, r.progress); }
Result<RawListing> list_iso_row(const ListRequest& r) { return list_iso(r.source, r.progress); }
Result<RawListing> list_cab_row(const ListRequest& r) { return list_cab(r.source, r.progress); }
Result<RawListing> list_stream_row(const ListRequest& r) {
    // Detection names a single stream only together with its compression.
    if (!r.compression) return tl::make_unexpected(EngineError::not_archive());
    return list_stream(r.source, *r.compression, r.progress);
}

// In the order of the enumeration: a row's place is its format's value.
constexpr std::array kRows{
    FormatRow{ArchiveFormat::Zip, "ZIP", NameRule::Fixed, kZipChecks, std::nullopt, list_zip_row, extract_zip,
              &kZipFormatWriter},
    FormatRow{ArchiveFormat::SevenZ, "7Z", NameRule::Fixed, kSevenzChecks,
              EmbeddedStart{is_sevenz_start, EmbeddedOffset::AtSignature}, list_sevenz_row, extract_sevenz,
              &kSevenzFormatWriter},
    // The RAR layer finds an archive inside an executable on its own.
    FormatRow{ArchiveFormat::Rar, "RAR", NameRule::Fixed, kRarChecks,
              EmbeddedStart{is_rar_start, EmbeddedOffset::WholeFile}, list_rar_row, extract_rar, nullptr,
              /*progress_by_source=*/false, rar_first_volume},
    FormatRow{ArchiveFormat::Cab, "CAB", NameRule::Fixed, kCabChecks, std::nullopt, list_cab_row, extract_cab},
    FormatRow{ArchiveFormat::Lha, "LHA", NameRule::Fixed, kLhaChecks, std::nullopt, list_lha_row, extract_lha},
    FormatRow{ArchiveFormat::Iso, "ISO", NameRule::Fixed, kIsoChecks, std::nullopt, list_iso_row, extract_iso},
    FormatRow{ArchiveFormat::Ar, "AR", NameRule::Fixed, kArChecks, std::nullopt, list_ar_row, extract_ar},
    FormatRow{ArchiveFormat::Cpio, "CPIO", NameRule::WithCompression, kCpioChecks, std::nullopt, list_cpio_row,
              extract_cpio},
    FormatRow{ArchiveFormat::Rpm, "RPM", NameRule::Fixed, kRpmChecks, std::nullopt, list_rpm_row, extract_cpio},
    FormatRow{ArchiveFormat::Tar, "TAR", NameRule::WithCompression, kTarChecks, std::nullopt, list_tar_row,
              extract_tar, &kTarFormatWriter},
    FormatRow{ArchiveFormat::Stream, "", NameRule::CompressionOnly, kStreamChecks, std::nullopt, list_stream_row,
              extract_stream, &kSingleFormatWriter, /*progress_by_source=*/true},
};

constexpr bool rows_in_enum_order() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (static_cast<std::size_t>(kRows[i].format) != i) return false;
    return true;
}
static_assert(kRows.size() == kArchiveFormatCount, "every format has one row");
static_assert(rows_in_enum_order(), "a row's place is its format's value");

}  // namespace

std::span<const FormatRow> format_rows() { return kRows; }

const FormatRow& format_row(ArchiveFormat format) { return kRows[static_cast<std::size_t>(format)]; }

std::string format_display_name(const FormatRow& row, std::optional<StreamCompression> compression) {
    std::string suffix;
    if (compression)
        for (const char c : short_name(*compression))
            suffix.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    switch (row.name_rule) {
    case NameRule::Fixed: break;
    case NameRule::WithCompression:
        if (compression) return std::string(row.name) + "." + suffix;
        break;
    case NameRule::CompressionOnly: return suffix;
    }
    return std::string(row.name);
}

}  // namespace ravelbox

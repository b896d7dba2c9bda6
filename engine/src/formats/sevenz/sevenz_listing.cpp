/*
 * Turns a 7z archive into a listing and, when a password is given and some entry is encrypted,
 * tests that password by decoding. The header is read first, then its file records become raw
 * entries, and last the cheapest encrypted entry is decoded from the start of its block. The
 * parsed archive, its key cache and the password sit in one shared object that the listing keeps.
 * The conversions and the choice of the entry to decode work on the parsed header alone and read
 * no archive data.
 */
#include "formats/sevenz/sevenz_listing.h"
#include "common/huge_pages.h"

#include <array>
#include <limits>

#include "common/bytes.h"
#include "formats/sevenz/sevenz_block.h"
#include "formats/sevenz/sevenz_coders.h"
#include "formats/sevenz/sevenz_parsed.h"
#include "formats/sevenz/sevenz_reader.h"
#include "common/source.h"

namespace ravelbox {
namespace {

using K = SevenzFailure::Kind;

// Attribute bit saying that the upper 16 bits hold a Unix mode.
constexpr std::uint32_t kUnixExtension = 0x8000;

// The entry that proves the password: the encrypted file with data that needs the fewest decoded
// bytes of its block, the first of equals.
struct Candidate {
    // Decoded bytes from the block's start through the end of this file, since the files before it
    // have to be decoded on the way.
    std::uint64_t cost = 0;
    std::size_t index = 0;
    std::size_t folder = 0;
};

}  // namespace

std::int64_t sevenz_time_to_unix(std::uint64_t filetime) {
    constexpr std::int64_t kTicks = 10'000'000;
    constexpr std::int64_t kEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
    const auto seconds = static_cast<std::int64_t>(filetime / kTicks);  // fits: below 2^64 / 10^7
    const auto rest = static_cast<std::int64_t>(filetime % kTicks);
    // Half a second before 1970 is 116444735995000000, which gives 11644473599 seconds and a rest
    // of 5000000; whole starts at -1 and the step below makes it 0.
    std::int64_t whole = seconds - kEpochSeconds;
    // Truncation toward zero: a time before 1970 with a fraction rounds up to the next second.
    if (whole < 0 && rest != 0) whole += 1;
    return whole;
}

std::optional<std::size_t> sevenz_proof_candidate(const SevenzArchive& archive) {
    // Running total of decoded bytes per block. It gives the right cost because the files of a
    // block are listed in the order their data has in it.
    std::vector<std::uint64_t> block_sums(archive.folders.size(), 0);
    std::optional<Candidate> best;
    for (std::size_t i = 0; i < archive.files.size(); ++i) {
        const SevenzFile& file = archive.files[i];
        if (!file.has_stream || !file.folder || *file.folder >= archive.folders.size()) continue;
        std::uint64_t& sum = block_sums[*file.folder];
        // Saturates instead of wrapping, since a wrapped sum would make a very expensive file look
        // cheap.
        sum = checked_add(sum, file.size).value_or(std::numeric_limits<std::uint64_t>::max());
        // The strict comparison keeps the first of equals. With sizes 100 and 5 in one encrypted
        // block and 50 in another, the costs are 100, 105 and 50, so the third file wins. A file
        // of size zero proves nothing and is passed over.
        if (archive.folders[*file.folder].encrypted() && file.size > 0 && (!best || sum < best->cost))
            best = Candidate{sum, i, *file.folder};
    }
    if (!best) return std::nullopt;
    return best->index;
}

RawEntry sevenz_raw_entry(const SevenzArchive& archive, std::size_t index) {
    const SevenzFile& file = archive.files[index];
    RawEntry entry;
    entry.name = EntryName::utf8(file.name);
    entry.backslashes = false;
    const bool unix_bits = file.attributes && (*file.attributes & kUnixExtension) != 0;
    if (file.is_anti) {
        entry.kind = EntryKind::Other;
    } else if (file.is_dir) {
        entry.kind = EntryKind::Dir;
    } else if (unix_bits) {
        // Attributes 0x81A48000 shift to mode 0x81A4, octal 100644, whose type bits 0x8000 match
        // neither directory nor symlink and so give a plain file.
        const std::uint32_t type = (*file.attributes >> 16) & 0xF000;
        entry.kind = type == 0x4000 ? EntryKind::Dir : type == 0xA000 ? EntryKind::Symlink : EntryKind::File;
    } else {
        entry.kind = EntryKind::File;
    }
    if (unix_bits) entry.mode = *file.attributes >> 16;
    if (file.mtime) entry.mtime = sevenz_time_to_unix(*file.mtime);
    entry.size = file.size;
    // The packed size belongs to the whole block, so the block's first file alone gets it; a sum
    // over the entries then counts it once.
    if (file.has_stream && file.folder && archive.folder_first_file[*file.folder] == index)
        entry.packed_size = archive.folder_packed_size(*file.folder);
    entry.encrypted = file.has_stream && file.folder && archive.folders[*file.folder].encrypted();
    return entry;
}

Result<RawListing> list_sevenz(const ArchiveSource& source, const std::optional<Password>& password,
                               JobProgress& progress) {
    // An empty password is no password: it can open nothing, and saying so is clearer than damage.
    const Password* pw = password && !password->empty() ? &*password : nullptr;
    const bool password_given = pw != nullptr;
    auto stream = open_source(source);
    if (!stream) return tl::unexpected(EngineError::io(stream.error()));
    // Kept for the extraction: the header parsed here and every key derived for it or the proof.
    auto parsed = std::make_shared<SevenzParsedArchive>();
    parsed->keys = std::make_shared<SevenzKeyCache>();
    if (pw) parsed->password = *pw;
    SevenzDecodeOptions options{pw, parsed->keys.get(), &progress, 1};
    auto read = read_sevenz_archive(**stream, options);
    if (!read) return tl::unexpected(sevenz_error(read.error(), password_given));
    parsed->archive = std::move(*read);
    const SevenzArchive* archive = &parsed->archive;

    RawListing listing;
    listing.parsed = parsed;
    listing.entries.reserve(archive->files.size());
    prefer_huge_pages(listing.entries.data(), listing.entries.capacity() * sizeof(RawEntry));
    bool any_encrypted = false;
    for (std::size_t i = 0; i < archive->files.size(); ++i) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        RawEntry entry = sevenz_raw_entry(*archive, i);
        any_encrypted = any_encrypted || entry.encrypted;
        listing.entries.push_back(std::move(entry));
    }
    if (!any_encrypted) return listing;
    if (!password_given) return tl::unexpected(EngineError::password_required());
    const auto chosen = sevenz_proof_candidate(*archive);
    // When the encrypted entries are all empty there is nothing to decode, so the listing goes out
    // with the password unproved.
    if (!chosen) return listing;
    const std::size_t target = *chosen;

    // The proof: decode the candidate's block from its start up to and including the candidate.
    std::array<std::byte, 8192> buf{};
    // Files before the target are read to their end and dropped, because the block decodes as one
    // run; stopping at the target spares the rest.
    auto proof = decode_sevenz_block(*archive, *archive->files[target].folder, **stream, options,
                                     [&](std::size_t index, SevenzFileReader& data) {
                                         for (;;) {
                                             buf.fill(std::byte{0});
                                             auto n = data.read(buf);
                                             if (!n) {
                                                 if (n.error().kind() == IoKind::Interrupted) continue;
                                                 return SevenzAnswer::Stop;  // the failure is in data
                                             }
                                             if (*n == 0) break;
                                         }
                                         return index == target ? SevenzAnswer::Stop : SevenzAnswer::Continue;
                                     });
    if (!proof) {
        const SevenzFailure& f = proof.error();
        // These kinds say nothing about the password, so they keep their own error.
        switch (f.kind) {
        case K::Cancelled:
        case K::Io:
        case K::UnsupportedMethod:
        case K::Unsupported:
        case K::MemoryLimit:
            return tl::unexpected(sevenz_error(f, password_given));
        default:
            // A decoding or checksum failure under a password is the password's fault.
            return tl::unexpected(EngineError::wrong_password());
        }
    }
    return listing;
}

}  // namespace ravelbox

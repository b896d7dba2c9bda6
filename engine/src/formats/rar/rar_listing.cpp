#include "formats/rar/rar_listing.h"

#include <algorithm>

#include "formats/rar/rar_access.h"
#include "formats/rar/rar_entry.h"
#include "formats/rar/rar_volumes.h"

namespace ravelbox {
namespace {

struct Candidate {
    std::uint64_t size = 0;
    std::size_t position = 0;
};

// Opens the archive again and tests the smallest encrypted file, decoding on the way only the
// solid entries before it, whose data the decoder needs to reach it.
Result<void> prove_password(const std::filesystem::path& first, const std::optional<Password>& password,
                            JobProgress& progress, std::size_t candidate) {
    auto archive = rar_open(first, rar::RAR_OM_EXTRACT, password, progress);
    if (!archive) return tl::unexpected(archive.error());
    Result<void> outcome;
    for (std::size_t position = 0;; ++position) {
        if (progress.cancelled()) {
            outcome = tl::unexpected(EngineError::cancelled());
            break;
        }
        auto header = rar_read_header(*archive);
        if (std::holds_alternative<RarEnd>(header)) break;
        if (const int* code = std::get_if<int>(&header)) {
            outcome = tl::unexpected(rar_failure(*archive, *code));
            break;
        }
        const auto& h = std::get<RarHeader>(header);
        const bool at_candidate = position == candidate;
        const int op = at_candidate || (h.flags & rar::RHDF_SOLID) ? rar::RAR_TEST : rar::RAR_SKIP;
        const int code = rar::RARProcessFileW(archive->handle.get(), op, nullptr, nullptr);
        if (code != rar::ERAR_SUCCESS) {
            if (archive->state->error) {
                outcome = tl::unexpected(rar_failure(*archive, code));
            } else if (at_candidate && (code == rar::ERAR_BAD_DATA || code == rar::ERAR_MISSING_PASSWORD ||
                                        code == rar::ERAR_BAD_PASSWORD)) {
                outcome = tl::unexpected(EngineError::wrong_password());
            } else {
                outcome = tl::unexpected(rar_failure(*archive, code));
            }
            break;
        }
        if (at_candidate) break;
    }
    rar_close(*archive);
    return outcome;
}

}  // namespace

Result<RawListing> list_rar(const ArchiveSource& source, const std::optional<Password>& password, JobProgress& progress) {
    auto lock = take_rar_lock();
    const std::filesystem::path first = rar_first_volume(source.path);
    auto archive = rar_open(first, rar::RAR_OM_LIST, password, progress);
    if (!archive) return tl::unexpected(archive.error());

    RawListing listing;
    bool any_encrypted = false;
    std::optional<Candidate> candidate;
    for (;;) {
        if (progress.cancelled()) {
            rar_close(*archive);
            return tl::unexpected(EngineError::cancelled());
        }
        auto header = rar_read_header(*archive);
        if (std::holds_alternative<RarEnd>(header)) break;
        if (const int* code = std::get_if<int>(&header)) {
            EngineError err = rar_failure(*archive, *code);
            if (err.kind() == EngineError::Kind::Corrupt && !listing.entries.empty()) {
                listing.damaged = err.text();
                break;
            }
            rar_close(*archive);
            return tl::unexpected(std::move(err));
        }
        const RarHeader& h = std::get<RarHeader>(header);
        RawEntry entry = raw_entry_of(h);
        if (entry.encrypted) {
            any_encrypted = true;
            if (entry.size > 0 && (!candidate || entry.size < candidate->size))
                candidate = Candidate{entry.size, listing.entries.size()};
        }
        listing.entries.push_back(std::move(entry));
        const int code = rar::RARProcessFileW(archive->handle.get(), rar::RAR_SKIP, nullptr, nullptr);
        if (code != rar::ERAR_SUCCESS) {
            EngineError err = rar_failure(*archive, code);
            rar_close(*archive);
            return tl::unexpected(std::move(err));
        }
    }
    rar_close(*archive);
    // A set split by numbered names is the source's volumes already.
    if (source.volumes.size() < 2) listing.volumes = rar_set_volumes(source.volumes.empty() ? source.path : source.volumes.front());

    if (!any_encrypted) return listing;
    if (!password || password->empty()) return tl::unexpected(EngineError::password_required());
    if (!candidate) return listing;
    if (auto proven = prove_password(first, password, progress, candidate->position); !proven)
        return tl::unexpected(proven.error());
    return listing;
}

}  // namespace ravelbox

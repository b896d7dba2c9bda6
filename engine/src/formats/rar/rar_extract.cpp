#include "formats/rar/rar_extract.h"

#include <algorithm>

#include "common/workers.h"
#include "formats/rar/rar_access.h"
#include "formats/rar/rar_parallel_extract.h"

namespace ravelbox {
namespace {

// The current entry's data as a stream. The layer starts decoding at the first read, so an entry
// that the sink does not read (the conflict policy skips it) is still unprocessed afterwards.
class RarEntryReader final : public Reader {
public:
    explicit RarEntryReader(RarArchive& archive) : archive_(archive) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (code_ != rar::ERAR_SUCCESS) return tl::unexpected(IoError::invalid_data("RAR data"));
        if (!started_) {
            started_ = true;
            code_ = rar::RARStartData(archive_.handle.get());
            if (code_ != rar::ERAR_SUCCESS) return tl::unexpected(IoError::invalid_data("RAR data"));
        }
        std::size_t got = 0;
        code_ = rar::RARReadData(archive_.handle.get(), buf.data(), buf.size(), &got);
        if (code_ != rar::ERAR_SUCCESS) return tl::unexpected(IoError::invalid_data("RAR data"));
        return got;
    }

    bool started() const { return started_; }
    int code() const { return code_; }

private:
    RarArchive& archive_;
    bool started_ = false;
    int code_ = rar::ERAR_SUCCESS;
};

// A failed test of a written file: bad data is a wrong password when the entry is encrypted (a
// wrong key decodes to garbage that fails its checksum), else a checksum mismatch.
EngineError data_failure(RarArchive& archive, const ArchiveEntry& entry, int code) {
    if (archive.state->error) return rar_failure(archive, code);
    if (code == rar::ERAR_BAD_DATA)
        return entry.encrypted ? EngineError::wrong_password() : EngineError::corrupt("checksum mismatch");
    return rar_failure(archive, code);
}

Result<void> walk(const ExtractRequest& in, EntrySink& sink, RarArchive& archive) {
    const auto last = sink.last_selected_index();
    for (const ArchiveEntry& entry : in.entries) {
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        auto header = rar_read_header(archive);
        if (std::holds_alternative<RarEnd>(header)) break;
        if (const int* code = std::get_if<int>(&header)) {
            EngineError err = rar_failure(archive, *code);
            if (err.kind() != EngineError::Kind::Corrupt) return tl::unexpected(std::move(err));
            sink.add_issue("", "corrupt", error_message(err));
            return {};
        }
        if (last && entry.index > *last) break;
        bool processed = false;
        if (const auto path = destination_path(sink, entry)) {
            if (entry.kind == EntryKind::File) {
                RarEntryReader data(archive);
                FileWrite how{FileAttrs{entry.mtime, entry.mode}, std::nullopt,
                              [&](IoError) { return data_failure(archive, entry, data.code()); }};
                auto written = sink.write_file(entry, *path, data, how);
                processed = data.started();
                if (!written) {
                    // A failure the callback recorded (a dictionary past the memory limit) or a
                    // write failure ends the job; a damaged or undecryptable file is its own issue.
                    if (archive.state->error && rar_failure_ends_job(*archive.state->error)) return tl::unexpected(rar_failure(archive, 0));
                    if (entry.encrypted && written.error().kind() == EngineError::Kind::PasswordRequired) {
                        // Run without a password, an archive whose headers are plain still gives
                        // its plain files; each encrypted one is an issue of its own.
                        sink.add_issue(entry.path, error_code(written.error()), error_message(written.error()));
                    } else if (auto recorded = sink.entry_failed(entry.path, written.error()); !recorded) {
                        return recorded;
                    }
                }
            } else if (auto placed = place_rar_non_file(sink, entry, *path); !placed) {
                return placed;
            }
        }
        if (processed) continue;
        // Passed over: in a solid archive the layer decodes it later, and only if a file after it
        // is wanted.
        const int code = rar::RARProcessFileW(archive.handle.get(), rar::RAR_SKIP, nullptr, nullptr);
        if (code != rar::ERAR_SUCCESS || archive.state->error) return tl::unexpected(rar_failure(archive, code));
    }
    return {};
}

}  // namespace

Result<void> extract_rar(const ExtractRequest& in, EntrySink& sink) {
    auto lock = take_rar_lock();
    auto archive = rar_open(rar_first_volume(in.source.path), rar::RAR_OM_EXTRACT, in.password, in.progress);
    if (!archive) return tl::unexpected(archive.error());
    // The files of a non-solid archive do not depend on each other: they are decoded side by side.
    const auto files = static_cast<std::uint64_t>(std::count_if(
        in.entries.begin(), in.entries.end(), [](const ArchiveEntry& e) { return e.kind == EntryKind::File; }));
    const unsigned workers = archive->solid || files < 2 ? 1 : worker_count(files, processors_for_process());
    Result<void> outcome;
    if (workers > 1) outcome = extract_rar_in_parallel(in, sink, *archive, workers);
    else if (!in.entries.empty()) outcome = walk(in, sink, *archive);
    rar_close(*archive);
    release_rar_lock(lock);
    return outcome;
}

}  // namespace ravelbox

#include "formats/rar/rar_extract.h"

#include "formats/rar/rar_access.h"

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

bool ends_job(const EngineError& err) {
    switch (err.kind()) {
    case EngineError::Kind::Cancelled:
    case EngineError::Kind::LimitExceeded:
    case EngineError::Kind::Write:
    case EngineError::Kind::Io: return true;
    default: return false;
    }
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
        const auto& h = std::get<RarHeader>(header);
        bool processed = false;
        if (const auto path = sink.destination(entry)) {
            if (entry.kind == EntryKind::File) {
                RarEntryReader data(archive);
                FileWrite how{FileAttrs{entry.mtime, entry.mode}, std::nullopt,
                              [&](IoError) { return data_failure(archive, entry, data.code()); }};
                auto written = sink.write_file(entry, *path, data, how);
                processed = data.started();
                if (!written) {
                    // A failure the callback recorded (a dictionary past the memory limit) or a
                    // write failure ends the job; a damaged or undecryptable file is its own issue.
                    if (archive.state->error && ends_job(*archive.state->error)) return tl::unexpected(rar_failure(archive, 0));
                    if (entry.encrypted && written.error().kind() == EngineError::Kind::PasswordRequired) {
                        // Run without a password, an archive whose headers are plain still gives
                        // its plain files; each encrypted one is an issue of its own.
                        sink.add_issue(entry.path, error_code(written.error()), error_message(written.error()));
                    } else if (auto recorded = sink.entry_failed(entry.path, written.error()); !recorded) {
                        return recorded;
                    }
                }
            } else if ((entry.kind == EntryKind::Symlink || entry.kind == EntryKind::Hardlink) &&
                       (!entry.link_target || entry.link_target->empty())) {
                sink.add_issue(entry.path, "corrupt", "link without target");
            } else if (auto made = make_non_file_entry(sink, entry, *path); !made) {
                if (auto recorded = sink.entry_failed(entry.path, made.error()); !recorded) return recorded;
            }
        }
        if (processed) continue;
        const int op = (h.flags & rar::RHDF_SOLID) ? rar::RAR_TEST : rar::RAR_SKIP;
        const int code = rar::RARProcessFileW(archive.handle.get(), op, nullptr, nullptr);
        if (code != rar::ERAR_SUCCESS || archive.state->error) return tl::unexpected(rar_failure(archive, code));
    }
    return {};
}

}  // namespace

Result<void> extract_rar(const ExtractRequest& in, EntrySink& sink) {
    auto lock = take_rar_lock();
    auto archive = rar_open(rar_first_volume(in.source.path), rar::RAR_OM_EXTRACT, in.password, in.progress);
    if (!archive) return tl::unexpected(archive.error());
    Result<void> outcome;
    if (!in.entries.empty()) outcome = walk(in, sink, *archive);
    rar_close(*archive);
    release_rar_lock(lock);
    return outcome;
}

}  // namespace ravelbox

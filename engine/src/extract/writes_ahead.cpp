#include "extract/writes_ahead.h"

#include <optional>

#include "extract/file_writers.h"
#include "extract/folders_ahead.h"

namespace ravelbox {
namespace {

class ExtractionWritesAhead final : public WritesAhead {
public:
    explicit ExtractionWritesAhead(EntrySink& sink) : writers_(sink) {}

    bool usable() const { return writers_.usable(); }
    // The folders start once the writers are known to be usable.
    void start_folders(std::span<const ArchiveEntry> entries, EntrySink& sink) { folders_.emplace(entries, sink); }

    bool folder_made(std::size_t k) override { return folders_->made(k); }
    FileData buffer() override { return writers_.buffer(); }
    Result<void> submit(const ArchiveEntry& entry, std::filesystem::path path, FileData data,
                        FileAttrs attrs) override {
        return writers_.submit(entry, std::move(path), std::move(data), attrs);
    }
    void wake() override { writers_.wake(); }
    Result<void> wait_for(const std::filesystem::path& path) override { return writers_.wait_for(path); }
    Result<void> drain() override { return writers_.drain(); }

private:
    FileWriters writers_;
    std::optional<FoldersAhead> folders_;  // after the writers: stopped first
};

}  // namespace

std::unique_ptr<WritesAhead> make_writes_ahead(EntrySink& sink, std::span<const ArchiveEntry> entries) {
    auto ahead = std::make_unique<ExtractionWritesAhead>(sink);
    if (!ahead->usable()) return nullptr;
    ahead->start_folders(entries, sink);
    return ahead;
}

}  // namespace ravelbox

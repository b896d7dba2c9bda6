#include "formats/cab/cab_extract.h"

#include <algorithm>
#include <map>

#include "common/source_reader.h"
#include "formats/cab/cab_folder.h"

namespace ravelbox {
namespace {

// Short lists are common (a folder holds a few files); an insertion sort is stable and cheap.
constexpr std::size_t kInsertionSortLimit = 20;

IoError end_of_folder() { return IoError::invalid_data("unexpected end of folder"); }

// One file's bytes out of the folder reader; each read stays inside one decoded block.
class CabFileData final : public Reader {
public:
    CabFileData(CabFolderReader& folder, std::uint64_t size) : folder_(folder), left_(size) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (left_ == 0 || buf.empty()) return std::size_t{0};
        auto block = next_cab_block(folder_);
        if (!block) return tl::unexpected(block.error());
        if (*block == CabBlock::Finished) return tl::unexpected(end_of_folder());
        const auto unread = folder_.unread();
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>({unread.size(), buf.size(), left_}));
        std::copy_n(unread.begin(), take, buf.begin());
        folder_.position += take;
        left_ -= take;
        return take;
    }

private:
    CabFolderReader& folder_;
    std::uint64_t left_;
};

// Decodes and drops the folder's data up to `offset`.
IoResult<void> pass_over(CabFolderReader& folder, std::uint64_t offset) {
    while (folder.offset() < offset) {
        auto block = next_cab_block(folder);
        if (!block) return tl::unexpected(block.error());
        if (*block == CabBlock::Finished) return tl::unexpected(end_of_folder());
        folder.position += std::min<std::uint64_t>(folder.unread().size(), offset - folder.offset());
    }
    return {};
}

Result<void> extract_folder(const ExtractRequest& in, EntrySink& sink, const CabArchive& archive,
                            const CabFolder& folder, std::vector<CabWork>& work) {
    if (folder.method == CabMethod::Unsupported) {
        for (const CabWork& item : work) sink.add_issue(item.entry->path, "unsupported", "Quantum compression");
        return {};
    }
    sort_cab_files(work, archive.files);
    auto reader = open_cab_folder(in.source, folder, archive.data_reserve, in.progress);
    if (!reader) return tl::unexpected(reader.error());
    for (const CabWork& item : work) {
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        const ArchiveEntry& entry = *item.entry;
        const CabFile& file = archive.files[item.file];
        // A file that begins before what was decoded already (two files sharing data) needs the
        // folder decoded again from its start; an empty one needs nothing from it, its place
        // having been passed.
        if (file.offset < (*reader)->offset() && file.size != 0) {
            drop_cab_folder(*reader);
            reader = open_cab_folder(in.source, folder, archive.data_reserve, in.progress);
            if (!reader) return tl::unexpected(reader.error());
        }
        if (auto passed = pass_over(**reader, file.offset); !passed) {
            if (auto recorded = sink.entry_failed(entry.path, corrupt_or_cancelled(in.progress, passed.error()));
                !recorded)
                return recorded;
            continue;
        }
        CabFileData data(**reader, file.size);
        auto copied = sink.write_file(entry, item.path, data, FileWrite{{entry.mtime, entry.mode}, file.size, {}});
        if (!copied)
            if (auto recorded = sink.entry_failed(entry.path, copied.error()); !recorded) return recorded;
    }
    return {};
}

}  // namespace

void sort_cab_files(std::vector<CabWork>& work, const std::vector<CabFile>& files) {
    const auto before = [&files](const CabWork& a, const CabWork& b) {
        return files[a.file].offset < files[b.file].offset;
    };
    if (work.size() > kInsertionSortLimit) {
        std::stable_sort(work.begin(), work.end(), before);
        return;
    }
    for (std::size_t i = 1; i < work.size(); ++i) {
        for (std::size_t j = i; j > 0 && before(work[j], work[j - 1]); --j) std::swap(work[j], work[j - 1]);
    }
}

Result<void> extract_cab(const ExtractRequest& in, EntrySink& sink) {
    CabArchive archive;
    {
        auto source = open_source(in.source);
        if (!source) return tl::unexpected(EngineError::io(source.error()));
        auto read = read_cab(**source, in.progress);
        if (!read) return tl::unexpected(corrupt_or_cancelled(in.progress, read.error()));
        archive = std::move(*read);
    }
    archive.entries.clear();

    std::map<std::uint64_t, std::vector<CabWork>> folders;
    bool changed = false;
    for (const ArchiveEntry& entry : in.entries) {
        if (entry.index >= archive.files.size()) {
            changed = true;
            continue;
        }
        const auto path = destination_path(sink, entry);
        if (!path) continue;
        const CabFile& file = archive.files[entry.index];
        if (!file.usable) {
            sink.add_issue(entry.path, "unsupported", "continues in another cabinet");
            continue;
        }
        folders[file.folder].push_back(CabWork{entry.index, &entry, *path});
    }
    for (auto& [index, work] : folders)
        if (auto done = extract_folder(in, sink, archive, archive.folders[index], work); !done) return done;
    // Entries the listing has and this reading does not: the file changed since it was listed.
    if (changed) sink.add_issue("", "corrupt", error_message(EngineError::corrupt("archive changed while it was open")));
    return {};
}

}  // namespace ravelbox

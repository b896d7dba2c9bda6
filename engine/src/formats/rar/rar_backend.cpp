/*
 * Decodes RAR entry data through two libraries behind the DataBackend interface: unarr over one
 * mapped file or a view held in memory, and libarchive over a list of volumes read through
 * callbacks. The open functions return a ready backend, or null with the reason in `code`. The
 * caller then selects an entry by its ordinal, counted from 0, and reads until `got` is 0. Both
 * backends walk forward, so ordinals must not go down. The size given to select checks that the
 * library and the caller mean the same entry.
 */
#include "formats/rar/rar_backend.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unarr.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/unique_fd.h"
#include "formats/rar/rar_codes.h"
#include "formats/rar/rar_view.h"

namespace ravelbox::rar {
namespace {

// ---- unarr over a read-only mapping of the file, shifted past any stub ----

class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        // Both values are tested because a failed mmap leaves MAP_FAILED, which is not null.
        if (base_ != nullptr && base_ != MAP_FAILED) ::munmap(base_, size_);
    }
    // Call it once per object: a second mapping would overwrite base_ and the first would never be
    // unmapped. The descriptor closes on return, but the mapping stays valid without it.
    bool map(const std::filesystem::path& path) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        // An empty file is refused here, as mmap does not accept a length of 0.
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return false;
        size_ = static_cast<std::size_t>(st.st_size);
        base_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        return base_ != MAP_FAILED;
    }
    const std::byte* data() const { return static_cast<const std::byte*>(base_); }
    std::size_t size() const { return size_; }

private:
    void* base_ = nullptr;
    std::size_t size_ = 0;
};

struct StreamCloser {
    void operator()(ar_stream* s) const { ar_close(s); }
};
struct ArchiveCloser {
    void operator()(ar_archive* a) const { ar_close_archive(a); }
};

class UnarrBackend final : public DataBackend {
public:
    int open(const VolumeView& volume) {
        // The offset must lie inside the file, or the subtraction below would wrap. A file of 1000
        // bytes with offset 200 gives a stream of 800.
        if (!mapping_.map(volume.path) || volume.offset >= mapping_.size()) return ERAR_EOPEN;
        stream_.reset(ar_open_memory(mapping_.data() + volume.offset, mapping_.size() - volume.offset));
        if (!stream_) return ERAR_NO_MEMORY;
        archive_.reset(ar_open_rar_archive(stream_.get()));
        return archive_ ? ERAR_SUCCESS : ERAR_BAD_ARCHIVE;
    }

    // A decrypted view, held in memory: unarr reads only from a file or from memory.
    int open(const std::shared_ptr<VolumeBytes>& bytes) {
        // Tested before the resize, so a huge view is refused without allocating for it.
        if (!bytes || bytes->size() > kMaxHeldView) return ERAR_NO_MEMORY;
        // unarr reads from this buffer without copying it, so held_ must not change size once the
        // stream is open.
        held_.resize(static_cast<std::size_t>(bytes->size()));
        std::size_t got = 0;
        if (!bytes->read_at(0, held_, got) || got != held_.size()) return ERAR_EREAD;
        stream_.reset(ar_open_memory(held_.data(), held_.size()));
        if (!stream_) return ERAR_NO_MEMORY;
        archive_.reset(ar_open_rar_archive(stream_.get()));
        return archive_ ? ERAR_SUCCESS : ERAR_BAD_ARCHIVE;
    }

    int select(std::uint64_t ordinal, std::uint64_t size) override {
        // unarr's walk is not rewound here; reaching an earlier entry takes a new backend.
        if (started_ && ordinal < current_) return ERAR_EREFERENCE;
        // The first parse makes current_ 0. From there, selecting ordinal 2 parses twice more,
        // passing over entry 1 without reading it out.
        while (!started_ || current_ < ordinal) {
            if (!ar_parse_entry(archive_.get())) return ERAR_BAD_DATA;
            current_ = started_ ? current_ + 1 : 0;
            started_ = true;
        }
        // A different size means that the two walks have gone out of step, and the data would
        // belong to another entry.
        if (ar_entry_get_size(archive_.get()) != size) return ERAR_BAD_ARCHIVE;
        remaining_ = size;
        return ERAR_SUCCESS;
    }

    // The next entry, whatever its size (unarr checks each entry's checksum as it ends).
    int select_next() {
        if (!ar_parse_entry(archive_.get())) return ERAR_BAD_DATA;
        current_ = started_ ? current_ + 1 : 0;
        started_ = true;
        remaining_ = ar_entry_get_size(archive_.get());
        return ERAR_SUCCESS;
    }

    int read(std::span<std::byte> out, std::size_t& got) override {
        // unarr must not be asked for more than the entry still holds: with 10 bytes remaining and
        // a buffer of 64 KiB, `got` is 10. At the end it is 0, which tells the caller to stop.
        got = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
        if (got == 0) return ERAR_SUCCESS;
        if (!ar_entry_uncompress(archive_.get(), out.data(), got)) {
            // unarr reports just success or failure, so no part of the buffer counts after a
            // failure.
            got = 0;
            return ERAR_BAD_DATA;
        }
        remaining_ -= got;
        return ERAR_SUCCESS;
    }

    // unarr passes over folders by itself, so ordinals for this backend must count without them.
    bool reports_folders() const override { return false; }

private:
    static constexpr std::uint64_t kMaxHeldView = 512ull << 20;
    // Members are destroyed in reverse order: the archive closes before its stream, and the stream
    // before the memory it reads, held_ or mapping_. Keep this order.
    std::vector<std::byte> held_;
    Mapping mapping_;
    std::unique_ptr<ar_stream, StreamCloser> stream_;
    std::unique_ptr<ar_archive, ArchiveCloser> archive_;
    std::uint64_t current_ = 0;
    bool started_ = false;
    std::uint64_t remaining_ = 0;
};

// ---- libarchive over the volumes, each shifted past any stub ----

struct VolumeClient {
    std::shared_ptr<VolumeBytes> bytes;
    std::uint64_t position = 0;
    // libarchive gets a pointer into this buffer and uses it after client_read returns, so it
    // cannot be a local there.
    std::array<std::byte, 64 * 1024> buffer{};
};

// A read of 0 bytes marks the end of this volume, at which libarchive goes on to the next client.
la_ssize_t client_read(struct archive* a, void* data, const void** buffer) {
    auto* v = static_cast<VolumeClient*>(data);
    std::size_t got = 0;
    if (!v->bytes->read_at(v->position, v->buffer, got)) {
        archive_set_error(a, EIO, "read failed");
        return -1;
    }
    v->position += got;
    *buffer = v->buffer.data();
    return static_cast<la_ssize_t>(got);
}

la_int64_t client_seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* v = static_cast<VolumeClient*>(data);
    const auto size = static_cast<la_int64_t>(v->bytes->size());
    la_int64_t at = offset;
    if (whence == SEEK_CUR) at += static_cast<la_int64_t>(v->position);
    else if (whence == SEEK_END) at += size;
    if (at < 0) return ARCHIVE_FATAL;
    // A target past the end stops at the end: in a volume of 1000 bytes, an offset of 1200 gives
    // 1000, and -100 from the end gives 900.
    v->position = static_cast<std::uint64_t>(std::min(at, size));
    return static_cast<la_int64_t>(v->position);
}

la_int64_t client_skip(struct archive*, void* data, la_int64_t request) {
    auto* v = static_cast<VolumeClient*>(data);
    if (request <= 0) return 0;
    // The inner min keeps the subtraction from wrapping. At position 900 of 1000, a request for
    // 300 skips 100 and reports that, leaving the rest to libarchive.
    const std::uint64_t left = v->bytes->size() - std::min(v->position, v->bytes->size());
    const auto step = std::min(static_cast<std::uint64_t>(request), left);
    v->position += step;
    return static_cast<la_int64_t>(step);
}

// Nothing to release: the clients own the volumes and outlive the archive.
int client_close(struct archive*, void*) { return ARCHIVE_OK; }

int client_switch(struct archive*, void*, void* new_data) {
    // A volume may be entered again after a seek, so its old position must not remain.
    if (new_data != nullptr) static_cast<VolumeClient*>(new_data)->position = 0;
    return ARCHIVE_OK;
}

struct ReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

class LibarchiveBackend final : public DataBackend {
public:
    int open(std::vector<std::shared_ptr<VolumeBytes>> volumes) {
        for (auto& v : volumes) {
            // A gap in the list fails at once, as the later volumes would otherwise be joined to
            // the wrong data.
            if (!v) return ERAR_EOPEN;
            clients_.push_back(std::make_unique<VolumeClient>());
            clients_.back()->bytes = std::move(v);
        }
        archive_.reset(archive_read_new());
        // Also keeps clients_[0] below from being read in an empty list.
        if (!archive_ || clients_.empty()) return ERAR_NO_MEMORY;
        struct archive* a = archive_.get();
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        archive_read_set_read_callback(a, client_read);
        archive_read_set_seek_callback(a, client_seek);
        archive_read_set_skip_callback(a, client_skip);
        archive_read_set_close_callback(a, client_close);
        archive_read_set_switch_callback(a, client_switch);
        // The first volume is set and the others appended in order, so libarchive sees them as one
        // continuous stream.
        archive_read_set_callback_data(a, clients_[0].get());
        for (std::size_t i = 1; i < clients_.size(); ++i)
            archive_read_append_callback_data(a, clients_[i].get());
        return archive_read_open1(a) == ARCHIVE_OK ? ERAR_SUCCESS : ERAR_BAD_ARCHIVE;
    }

    int select(std::uint64_t ordinal, std::uint64_t size) override {
        if (started_ && ordinal < current_) return ERAR_EREFERENCE;
        while (!started_ || current_ < ordinal) {
            struct archive_entry* entry = nullptr;
            const int r = archive_read_next_header(archive_.get(), &entry);
            if (r == ARCHIVE_EOF) return ERAR_BAD_ARCHIVE;
            // A warning still leaves a usable entry; codes below it do not.
            if (r < ARCHIVE_WARN) return ERAR_BAD_DATA;
            current_ = started_ ? current_ + 1 : 0;
            started_ = true;
            // The entry belongs to the archive and is reused by the next header call, so entry_
            // holds good just until then.
            entry_ = entry;
        }
        // Folders, links and entries without a stated size have nothing reliable to compare, so
        // they pass.
        if (archive_entry_size_is_set(entry_) && archive_entry_filetype(entry_) == AE_IFREG &&
            static_cast<std::uint64_t>(archive_entry_size(entry_)) != size)
            return ERAR_BAD_ARCHIVE;
        return ERAR_SUCCESS;
    }

    int read(std::span<std::byte> out, std::size_t& got) override {
        got = 0;
        const la_ssize_t n = archive_read_data(archive_.get(), out.data(), out.size());
        // Warnings are negative too, so here, unlike for headers, they fail the read.
        if (n < 0) return ERAR_BAD_DATA;
        got = static_cast<std::size_t>(n);
        return ERAR_SUCCESS;
    }

    bool reports_folders() const override { return true; }

private:
    // Declared before archive_ so that the clients are still there while the archive is freed.
    std::vector<std::unique_ptr<VolumeClient>> clients_;
    std::unique_ptr<struct archive, ReadFree> archive_;
    struct archive_entry* entry_ = nullptr;
    std::uint64_t current_ = 0;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<DataBackend> open_unarr_backend(const VolumeView& volume, int& code) {
    auto backend = std::make_unique<UnarrBackend>();
    code = backend->open(volume);
    if (code != ERAR_SUCCESS) return nullptr;
    return backend;
}

std::unique_ptr<DataBackend> open_unarr_backend(const std::shared_ptr<VolumeBytes>& bytes, int& code) {
    auto backend = std::make_unique<UnarrBackend>();
    code = backend->open(bytes);
    if (code != ERAR_SUCCESS) return nullptr;
    return backend;
}

// A trial run that decodes the first `entries` entries in full and drops the bytes, so it costs as
// much as extracting them. With `entries` 0 it just tests that the view opens.
bool unarr_decodes(const std::shared_ptr<VolumeBytes>& view, std::size_t entries) {
    auto backend = std::make_unique<UnarrBackend>();
    if (backend->open(view) != ERAR_SUCCESS) return false;
    std::vector<std::byte> sink(64 * 1024);
    for (std::size_t i = 0; i < entries; ++i) {
        if (backend->select_next() != ERAR_SUCCESS) return false;
        // Each entry is read to its end because unarr checks the checksum there.
        for (;;) {
            std::size_t got = 0;
            if (backend->read(sink, got) != ERAR_SUCCESS) return false;
            if (got == 0) break;
        }
    }
    return true;
}

std::unique_ptr<DataBackend> open_libarchive_backend(std::vector<std::shared_ptr<VolumeBytes>> volumes, int& code) {
    auto backend = std::make_unique<LibarchiveBackend>();
    code = backend->open(std::move(volumes));
    if (code != ERAR_SUCCESS) return nullptr;
    return backend;
}

}  // namespace ravelbox::rar

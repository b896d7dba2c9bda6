// Everything that touches the RAR layer (rar_dll.h): the process-wide lock around it, opening and
// closing, one header at a time, the layer's codes as engine errors, and the callback through
// which data, password questions and volume requests pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/rar/rar_dll.h"
#include "formats/rar/rar_volumes.h"
#include "formats/rar/rar_wide.h"
#include "ravelbox/error.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"

namespace ravelbox {

// Handed to the layer as the callback's user data; its address stays put while the archive is open.
struct RarCallbackState {
    std::vector<wchar_t> password;  // with its zero unit; empty when there is none
    std::optional<std::string> missing_volume;
    std::optional<EngineError> error;  // the first failure met inside the callback
    JobProgress& progress;

    explicit RarCallbackState(JobProgress& p) : progress(p) {}
    RarCallbackState(const RarCallbackState&) = delete;
    RarCallbackState& operator=(const RarCallbackState&) = delete;
    ~RarCallbackState();
};

struct RarLayerCloser {
    void operator()(rar::RarLayerArchive* handle) const { rar::RARCloseArchive(handle); }
};

struct RarArchive {
    bool solid = false;  // one stream through all files: they can only be decoded in order
    std::vector<wchar_t> link_target = std::vector<wchar_t>(4096, 0);
    // One header record for the whole walk: the layer sets every field it reports and ends every
    // text it writes, so the 20 KiB of record and target need no clearing per entry.
    std::unique_ptr<rar::RARHeaderDataEx> record = std::make_unique<rar::RARHeaderDataEx>();
    std::unique_ptr<RarCallbackState> state;
    std::unique_ptr<rar::RarLayerArchive, RarLayerCloser> handle;
};

struct RarHeader {
    std::optional<std::int64_t> mtime;
    std::string name;
    std::string link_target;
    std::uint64_t size = 0;
    std::uint64_t packed_size = 0;
    std::uint32_t flags = 0;
    std::uint32_t attributes = 0;
    std::uint32_t redirection = 0;
    bool unix_host = false;
    // The stored bytes of a 4.x name that has no Unicode form and is not UTF-8.
    std::optional<std::string> name_bytes;
};

struct RarEnd {};
using RarHeaderResult = std::variant<RarHeader, RarEnd, int>;

// Held around every use of the layer: one RAR archive open in the whole process at a time. The
// layer keeps all of its state in its handles, so the lock guards no shared data any more; it
// keeps the order in which jobs reach RAR archives as callers know it.
std::unique_lock<std::mutex> take_rar_lock();
void release_rar_lock(std::unique_lock<std::mutex>& lock);

Result<RarArchive> rar_open(const std::filesystem::path& path, int open_mode, const std::optional<Password>& password,
                            JobProgress& progress);
RarHeaderResult rar_read_header(RarArchive& archive);
void rar_close(RarArchive& archive);
void drop_rar_state(RarCallbackState& state);
// Takes the recorded missing-volume name along.
EngineError rar_error(int code, std::optional<std::string> missing_volume);
int rar_callback(unsigned msg, std::intptr_t user_data, std::intptr_t p1, std::intptr_t p2);

// The failure after a failed layer call: the callback's recorded error wins over the code.
EngineError rar_failure(RarArchive& archive, int code);

// The failure of an entry's data that gave `code`, with nothing recorded by the callback: bad
// data is a wrong password when the entry is encrypted (a wrong key decodes to garbage that fails
// its checksum), else a checksum mismatch. `feature` names what is not decoded, or for a decoder
// refused by the memory limit what it needs, if known.
EngineError rar_data_error(int code, bool encrypted, std::string_view feature);

}  // namespace ravelbox

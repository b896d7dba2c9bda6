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
    std::vector<wchar_t> link_target = std::vector<wchar_t>(4096, 0);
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

// Held around every use of the layer: one RAR archive open in the whole process at a time.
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

}  // namespace ravelbox

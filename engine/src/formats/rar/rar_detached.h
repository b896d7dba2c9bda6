// One entry's data made ready, on the thread that walks the headers, to be decoded on any other
// thread: where its parts lie, the keys of its encrypted parts, the window its decoder needs and
// the checksums it must match. Nothing in it calls back to the caller of the layer, so a worker
// decodes the entry with its own parts reader and unpacker, and answers nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/blake2sp.h"
#include "common/reader.h"
#include "formats/rar/rar_crypt.h"
#include "formats/rar/rar_parts.h"
#include "formats/rar/rar_stream.h"

namespace ravelbox::rar {

// What an entry's decoded data must match.
struct RarChecks {
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    std::optional<Blake2Digest> blake2;
    // Stored checksums are keyed through the item's keys; without the keys nothing matches.
    bool keyed = false;
    std::shared_ptr<const Rar5Keys> keys;
};

// Every checksum of `want`, CRC-32 and BLAKE2sp alike, against what the data gave.
bool rar_checks_match(const RarChecks& want, std::uint32_t crc, const std::optional<Blake2Digest>& digest);

struct RarDetachedEntry {
    bool no_data = false;  // a folder or link record: reads as empty
    // The set's volumes as found so far, shared by the entries made ready from one walk.
    std::shared_ptr<const std::vector<std::filesystem::path>> volumes;
    RarStreamEntry stream;
    std::vector<std::optional<RarPartKey>> keys;  // one per part, set for each encrypted one
    RarChecks checks;
    std::uint64_t window = 0;  // what its decoder allocates; 0 when none (stored data)
};

// The entry's data, decoded and checked: the end is reported only once size and checksums
// matched. A failure is InvalidData; code() then gives the layer code behind it, and feature()
// what is not decoded after ERAR_FEATURE_UNSUPPORTED.
//
// `stream` is the caller's decode stream, which may have decoded other files before: its window
// and tables are reused where they fit this entry (the entries are not solid, so nothing of the
// earlier files is read). It must outlive the reader.
class RarDetachedReader final : public Reader {
public:
    RarDetachedReader(RarDetachedEntry entry, RarDecodeStream& stream);
    ~RarDetachedReader() override;

    IoResult<std::size_t> read(std::span<std::byte> buf) override;

    bool started() const { return started_; }
    // The data was read to its end and matched its checksums.
    bool finished() const { return done_ && code_ == 0; }
    int code() const { return code_; }
    const std::string& feature() const { return stream_.feature(); }

private:
    IoResult<std::size_t> fail(int code);

    RarDetachedEntry entry_;
    RarDecodeStream& stream_;
    bool started_ = false;
    bool done_ = false;
    int code_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    std::optional<Blake2sp> blake2_;
};

}  // namespace ravelbox::rar

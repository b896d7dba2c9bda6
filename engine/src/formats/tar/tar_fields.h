// The fields of a tar header block and the records of a pax extended header, parsed from bounded
// views: every function says what it needs and answers "does not parse" instead of guessing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ravelbox/error.h"

namespace ravelbox::tar {

inline constexpr std::size_t kBlockSize = 512;
using Block = std::span<const std::byte, kBlockSize>;

// Where the fields of a header block lie (offset, length).
struct Field {
    std::size_t offset;
    std::size_t length;
};
inline constexpr Field kName{0, 100};
inline constexpr Field kMode{100, 8};
inline constexpr Field kUid{108, 8};
inline constexpr Field kGid{116, 8};
inline constexpr Field kSize{124, 12};
inline constexpr Field kMtime{136, 12};
inline constexpr Field kChecksum{148, 8};
inline constexpr std::size_t kTypeFlag = 156;
inline constexpr Field kLinkName{157, 100};
inline constexpr Field kMagic{257, 8};  // magic and version together
inline constexpr Field kPrefix{345, 155};
// Old GNU sparse headers ("S"): four map entries, a continuation flag and the real size.
inline constexpr std::size_t kOldGnuSparse = 386;
inline constexpr std::size_t kOldGnuSparseCount = 4;
inline constexpr std::size_t kOldGnuIsExtended = 482;
inline constexpr Field kOldGnuRealSize{483, 12};
// Their extension blocks: 21 map entries and the continuation flag.
inline constexpr std::size_t kSparseExtCount = 21;
inline constexpr std::size_t kSparseExtIsExtended = 504;
inline constexpr std::size_t kSparseEntryLength = 24;  // offset and size, 12 bytes each

inline std::span<const std::byte> field(Block block, Field f) { return block.subspan(f.offset, f.length); }

// The text of a name field: its bytes up to the first NUL.
std::string field_text(std::span<const std::byte> bytes);

// A numeric header field as its sign and magnitude. Octal text may have leading spaces; a field
// whose text begins with a NUL (or that holds only spaces) is 0, whatever follows the NUL. Otherwise
// the digits end at a NUL or space, and only NULs and spaces may follow. A
// field whose first byte has the high bit set is a big-endian two's-complement number (base-256),
// negative when the next bit is set too. An empty field, stray characters or a value beyond 64 bits
// does not parse.
struct Number {
    bool negative = false;
    std::uint64_t magnitude = 0;
};
std::optional<Number> parse_number(std::span<const std::byte> bytes);
// Sizes, ids, modes: a negative value does not parse.
std::optional<std::uint64_t> parse_unsigned(std::span<const std::byte> bytes);
// Times: any value that fits a signed 64-bit number (so none at 2^63 and beyond).
std::optional<std::int64_t> parse_signed(std::span<const std::byte> bytes);

bool is_zero_block(Block block);
// The stored checksum against the sum of the block's bytes with the checksum field as spaces;
// both the unsigned sum and the signed one that some old writers used are accepted.
bool checksum_matches(Block block);
// "ustar\0" with version "00": the POSIX layout, where the prefix field extends the name.
bool is_posix_ustar(Block block);

// One "length key=value\n" record of a pax extended header, viewed in the header's data.
struct PaxRecord {
    std::string_view key;
    std::string_view value;
};
// Visits the records in order (a key may repeat; GNU's sparse 0.0 format relies on the order),
// without copying them: a header full of tiny records costs no more memory than its data.
// Malformed lengths, a record running past the data or missing its newline or "=" fail, as does
// the first failure of `visit`. NUL padding after the last record is tolerated.
IoResult<void> for_each_pax_record(std::span<const std::byte> data,
                                   const std::function<IoResult<void>(const PaxRecord&)>& visit);

// A pax decimal: digits only, within 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text);
// A pax time: optional "-", seconds, optional fraction; the whole seconds towards minus infinity.
// Values that do not fit a signed 64-bit number do not parse.
std::optional<std::int64_t> parse_pax_time(std::string_view text);

}  // namespace ravelbox::tar

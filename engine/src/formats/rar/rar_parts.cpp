/*
 * Serves the packed bytes of one entry as a single plain run. read() enters the first part on its
 * first call, then gives stored bytes straight from the file or decrypted ones from a chunk
 * buffer. When the first part is encrypted, read_stored() walks from part to part itself, so that
 * cipher state and a split block cross part borders; otherwise read() steps through the parts and
 * each starts with its own key state.
 */
#include "formats/rar/rar_parts.h"

#include <fcntl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "common/fd_io.h"
#include "formats/rar/rar_crypt.h"

namespace ravelbox::rar {
namespace {
constexpr std::size_t kCipherChunk = 64 * 1024;  // a multiple of the AES block and the 2.0 block
}  // namespace

// OPENSSL_cleanse rather than memset, which a compiler may drop for an object about to die.
RarPartKey::~RarPartKey() {
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
}

RarPartsReader::RarPartsReader(std::vector<std::filesystem::path> volumes, std::vector<RarPart> parts,
                               std::vector<std::optional<RarPartKey>> keys)
    : volumes_(std::move(volumes)), parts_(std::move(parts)), keys_(std::move(keys)) {
    // One slot per part, so that keys_[part_] can be read for a part in range even when fewer keys
    // were given.
    keys_.resize(parts_.size());
    one_stream_ = !keys_.empty() && keys_.front().has_value();
}

RarPartsReader::~RarPartsReader() {
    OPENSSL_cleanse(iv_.data(), iv_.size());
    if (!plain_.empty()) OPENSSL_cleanse(plain_.data(), plain_.size());
}

// Going past the last part is no error: part_ then equals the number of parts, which ends the
// callers' loops.
IoResult<void> RarPartsReader::enter(std::size_t part) {
    const bool first = !entered_;
    part_ = part;
    entered_ = true;
    done_ = 0;
    if (part_ >= parts_.size()) return {};
    const RarPart& p = parts_[part_];
    if (p.volume >= volumes_.size()) return tl::unexpected(IoError::invalid_data("RAR part in no volume"));
    // Parts in a row may lie in one volume, whose descriptor is then kept.
    if (fd_volume_ != p.volume) {
        UniqueFd fd(::open(volumes_[p.volume].c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return tl::unexpected(IoError::last_os_error());
        fd_ = std::move(fd);
        fd_volume_ = p.volume;
    }
    // One stream: the cipher goes on from where the part before left it.
    if (one_stream_ && !first) return {};
    plain_.clear();
    plain_at_ = 0;
    carried_ = 0;
    old_ = std::monostate{};
    if (keys_[part_]) {
        old_ = keys_[part_]->old;
        iv_ = keys_[part_]->iv;
    }
    return {};
}

IoResult<std::size_t> RarPartsReader::read(std::span<std::byte> buf) {
    if (buf.empty()) return 0;
    if (!entered_) {
        if (auto r = enter(0); !r) return tl::unexpected(r.error());
    }
    if (one_stream_) return read_encrypted(buf);
    while (part_ < parts_.size()) {
        auto got = keys_[part_] ? read_encrypted(buf) : read_stored(buf);
        // A part that yields nothing is passed by, so that an empty one is not taken for the end.
        if (!got || *got > 0) return got;
        if (auto r = enter(part_ + 1); !r) return tl::unexpected(r.error());
    }
    return 0;
}

IoResult<std::size_t> RarPartsReader::read_stored(std::span<std::byte> buf) {
    while (part_ < parts_.size()) {
        const std::uint64_t size = parts_[part_].size;
        if (done_ < size) {
            // A read stops at the part's end: with 100 bytes in the part, a 64-byte buffer gets
            // 64, then 36.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - done_));
            if (!pread_full(fd_.get(), parts_[part_].offset + done_, buf.first(n)))
                return tl::unexpected(IoError::unexpected_eof("RAR volume ends inside its data"));
            done_ += n;
            return n;
        }
        if (!one_stream_) return 0;
        if (auto r = enter(part_ + 1); !r) return tl::unexpected(r.error());
    }
    return 0;
}

IoResult<std::size_t> RarPartsReader::read_encrypted(std::span<std::byte> buf) {
    if (plain_at_ == plain_.size()) {
        // Gather a chunk of ciphertext, then decrypt its whole blocks; a part may end inside a
        // block, whose rest the next part holds. What is short of a block at the stream's end is
        // a writer's padding, never data. The 1.5 cipher works on bytes.
        cipher_.resize(kCipherChunk);
        // Carried bytes already stand at the front of cipher_. With AES, 50 gathered bytes give 48
        // to decrypt and 2 to carry; if nothing follows, the next call finds no whole block and
        // returns 0.
        std::size_t have = carried_;
        while (have < cipher_.size()) {
            auto got = read_stored(std::span(cipher_).subspan(have));
            if (!got) return tl::unexpected(got.error());
            if (*got == 0) break;
            have += *got;
        }
        const bool bytes = std::holds_alternative<Rar15Cipher>(old_);
        const std::size_t whole = bytes ? have : have / 16 * 16;
        if (whole == 0) {
            carried_ = 0;
            return 0;
        }
        plain_.resize(whole);
        plain_at_ = 0;
        const auto cipher = std::span(cipher_).first(whole);
        if (auto* rar15 = std::get_if<Rar15Cipher>(&old_)) {
            std::memcpy(plain_.data(), cipher.data(), whole);
            rar15->decrypt(plain_);
        } else if (auto* rar20 = std::get_if<Rar20Cipher>(&old_)) {
            std::memcpy(plain_.data(), cipher.data(), whole);
            rar20->decrypt(plain_);
        } else {
            // Gathering may have moved part_ on, even past the last part, so one stream takes its
            // key from part 0.
            const RarPartKey& k = *keys_[one_stream_ ? 0 : part_];
            if (!aes_cbc_decrypt(std::span(k.key.data(), k.key_size), iv_, cipher, plain_))
                return tl::unexpected(IoError::message(IoKind::Other, "AES decryption failed"));
            // CBC chaining: the last ciphertext block of this chunk is the IV of the next.
            std::memcpy(iv_.data(), cipher.data() + whole - 16, 16);
        }
        carried_ = have - whole;
        std::memmove(cipher_.data(), cipher_.data() + whole, carried_);
    }
    const std::size_t n = std::min(buf.size(), plain_.size() - plain_at_);
    std::memcpy(buf.data(), plain_.data() + plain_at_, n);
    plain_at_ += n;
    return n;
}

}  // namespace ravelbox::rar

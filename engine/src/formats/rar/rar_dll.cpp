#include "formats/rar/rar_dll.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/blake2sp.h"
#include "codecs/crc32.h"
#include "common/memory_limit.h"
#include "common/bytes.h"
#include "formats/rar/rar_crypt.h"
#include "formats/rar/rar_detached.h"
#include "formats/rar/rar_headers.h"
#include "formats/rar/rar_parts.h"
#include "formats/rar/rar_stream.h"
#include "formats/rar/rar_volumes.h"
#include "formats/rar/rar_wide.h"
#include "ravelbox/error.h"

namespace ravelbox::rar {

namespace {
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kPasswordUnits = 128;
constexpr std::uint32_t kUnixTypeMask = 0xF000;
constexpr std::uint32_t kUnixSymlink = 0xA000;
constexpr std::uint8_t kV4Stored = 0x30;

bool regular_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

struct RarLayerArchive {
    UNRARCALLBACK callback = nullptr;
    std::intptr_t user = 0;
    unsigned mode = RAR_OM_LIST;
    std::vector<std::filesystem::path> volumes;  // every volume found so far, in order
    std::shared_ptr<const std::vector<std::filesystem::path>> volumes_shared;  // handed to detached entries
    std::optional<RarVolumeReader> reader;
    RarArchiveFlags flags;  // of the first volume opened
    std::uint64_t first_offset = 0;

    bool have_entry = false;
    bool processed = true;
    bool entry_spans_volumes = false;
    bool entry_decoded = false;  // its data already went through the stream (a 4.x link target)
    RarFileHeader entry;
    std::vector<RarPart> entry_parts;

    std::optional<RarDecodeStream> stream;

    std::optional<std::string> password;  // asked for once, when first needed
    Rar5KeyCache keys;
    std::map<std::array<std::uint8_t, 8>, std::shared_ptr<const Rar4Keys>> v4_keys;
    // The old ciphers' starting states, set up once: the 2.0 one shuffles its table per password.
    std::optional<Rar15Cipher> rar15_start;
    std::optional<Rar20Cipher> rar20_start;

    RarLayerArchive() = default;
    RarLayerArchive(const RarLayerArchive&) = delete;
    RarLayerArchive& operator=(const RarLayerArchive&) = delete;
    ~RarLayerArchive() {
        if (password) OPENSSL_cleanse(password->data(), password->size());
    }

    bool data_open = false;
    bool data_done = false;
    std::uint32_t crc = 0;
    std::optional<Blake2sp> blake2;
    std::uint64_t produced = 0;
    std::vector<std::byte> chunk;

    int call(unsigned msg, std::intptr_t p1, std::intptr_t p2) const {
        return callback == nullptr ? -1 : callback(msg, user, p1, p2);
    }

    int open_volume(const std::filesystem::path& path) {
        auto opened = RarVolumeReader::open(path);
        if (const int* code = std::get_if<int>(&opened)) return *code;
        RarVolumeReader& r = std::get<RarVolumeReader>(opened);
        if (r.flags().headers_encrypted) {
            if (const int code = unlock_headers(r); code != ERAR_SUCCESS) return code;
        }
        reader.emplace(std::move(r));
        volumes.push_back(path);
        return ERAR_SUCCESS;
    }

    int obtain_password() {
        if (password) return ERAR_SUCCESS;
        std::vector<wchar_t> buffer(kPasswordUnits, 0);
        const bool given = call(UCM_NEEDPASSWORDW, reinterpret_cast<std::intptr_t>(buffer.data()),
                                static_cast<std::intptr_t>(buffer.size())) != -1 &&
                           buffer[0] != 0;
        if (given) password = wide_to_string(buffer.data(), buffer.size());
        std::fill(buffer.begin(), buffer.end(), 0);
        return given ? ERAR_SUCCESS : ERAR_MISSING_PASSWORD;
    }

    // The keys of a 5.x item; a check value that refuses the password is a wrong password.
    int rar5_keys(const RarCrypt& crypt, std::shared_ptr<const Rar5Keys>& out) {
        if (const int code = obtain_password(); code != ERAR_SUCCESS) return code;
        out = keys.get(crypt, *password);
        if (!out) return ERAR_BAD_ARCHIVE;
        if (out->check_matches && !*out->check_matches) return ERAR_BAD_PASSWORD;
        return ERAR_SUCCESS;
    }

    int unlock_headers(RarVolumeReader& r) {
        if (r.flags().generation == RarGeneration::V4) {
            // No check value: a wrong password shows as the first header's CRC failing.
            if (const int code = obtain_password(); code != ERAR_SUCCESS) return code;
            r.set_v4_password(*password);
            return ERAR_SUCCESS;
        }
        std::shared_ptr<const Rar5Keys> k;
        if (const int code = rar5_keys(r.flags().header_crypt, k); code != ERAR_SUCCESS) return code;
        r.set_header_key(k->key);
        return r.read_encrypted_main();
    }

    int unlock(const RarFileHeader& e) {
        // 1.5-4.x store no check value: a wrong password shows as the entry's CRC failing. The
        // 1.5 and 2.0 ciphers have no salt; the salted AES of 3.x and later needs one.
        if (flags.generation == RarGeneration::V4) {
            const RarOldCipher cipher = old_cipher_for(e.unpack_version);
            if (cipher == RarOldCipher::None || (cipher == RarOldCipher::Aes && !e.crypt.present))
                return ERAR_CRYPT_UNSUPPORTED;
            return obtain_password();
        }
        std::shared_ptr<const Rar5Keys> k;
        return rar5_keys(e.crypt, k);
    }

    // Moves to the volume after the current one, telling the caller, or asking for it when it is
    // not there. A refusal or a volume that still cannot be found is ERAR_EOPEN.
    int next_volume() {
        const auto own = next_volume_name(volumes.back(), flags.new_numbering);
        if (!own) return ERAR_EOPEN;
        const auto lower = next_volume_name(volumes.back(), flags.new_numbering, true);
        std::optional<std::filesystem::path> found;
        if (regular_file(*own)) found = *own;
        else if (lower && regular_file(*lower)) found = *lower;
        if (found) {
            auto wide = to_wide_string(lossy_utf8(found->native()));
            if (call(UCM_CHANGEVOLUMEW, reinterpret_cast<std::intptr_t>(wide.data()), RAR_VOL_NOTIFY) == -1)
                return ERAR_EOPEN;
        } else {
            std::vector<wchar_t> asked(1024, 0);
            const auto wide = to_wide_string(lossy_utf8(own->native()));
            std::copy_n(wide.begin(), std::min(wide.size(), asked.size() - 1), asked.begin());
            if (call(UCM_CHANGEVOLUMEW, reinterpret_cast<std::intptr_t>(asked.data()), RAR_VOL_ASK) == -1)
                return ERAR_EOPEN;
            asked.back() = 0;
            const std::filesystem::path given(wide_to_string(asked.data(), asked.size()));
            if (!regular_file(given)) return ERAR_EOPEN;
            found = given;
        }
        const int code = open_volume(*found);
        if (code != ERAR_SUCCESS) return code == ERAR_UNKNOWN_FORMAT ? ERAR_BAD_ARCHIVE : code;
        return ERAR_SUCCESS;
    }

    // The next block, across volumes. A file that runs on (`continuing`) asks for the next
    // volume even when this one's end record does not announce it, or has none.
    std::variant<RarFileHeader, int> next_file(bool continuing = false) {
        for (;;) {
            RarBlock block = reader->next();
            if (const int* code = std::get_if<int>(&block)) return *code;
            if (const auto* end = std::get_if<RarVolumeEnd>(&block)) {
                if (!end->more_volumes && !continuing) return ERAR_END_ARCHIVE;
                if (const int code = next_volume(); code != ERAR_SUCCESS) return code;
                continue;
            }
            return std::get<RarFileHeader>(std::move(block));
        }
    }

    // Where a part read just now lies: in the volume last opened.
    RarPart part_of(const RarFileHeader& h) const {
        RarPart p;
        p.volume = static_cast<std::uint32_t>(volumes.size() - 1);
        p.offset = h.data_offset;
        p.size = h.packed_size;
        p.encrypted = h.encrypted;
        p.crypt = h.crypt;
        return p;
    }

    int read_header() {
        for (;;) {
            auto next = next_file();
            if (const int* code = std::get_if<int>(&next)) return *code;
            RarFileHeader f = std::get<RarFileHeader>(std::move(next));
            // A continuation without its start (a set opened from a later volume) is no entry.
            if (f.split_before) continue;
            entry_spans_volumes = f.split_after;
            std::vector<RarPart> parts{part_of(f)};
            while (f.split_after) {
                auto part = next_file(true);
                if (const int* code = std::get_if<int>(&part)) return *code == ERAR_END_ARCHIVE ? ERAR_BAD_ARCHIVE : *code;
                const RarFileHeader& p = std::get<RarFileHeader>(part);
                if (!p.split_before) return ERAR_BAD_ARCHIVE;
                const auto total = checked_add(f.packed_size, p.packed_size);
                if (!total) return ERAR_BAD_ARCHIVE;
                f.packed_size = *total;
                parts.push_back(part_of(p));
                // A later part without a salt of its own goes on with the one before it.
                if (parts.back().encrypted && !parts.back().crypt.present) parts.back().crypt = parts[parts.size() - 2].crypt;
                // Every part but the last checks its own packed bytes; the last part's checksums
                // are the whole file's, and only its record says whether they are keyed.
                f.has_crc = p.has_crc;
                f.crc = p.crc;
                f.blake2 = p.blake2;
                if (p.encrypted && f.encrypted) f.crypt.hashes_keyed = p.crypt.hashes_keyed;
                f.split_after = p.split_after;
            }
            // 5.x encrypted data is whole AES blocks, cut into parts anywhere: a crypt record on
            // data that is not cannot describe it, and the data is read as stored.
            if (flags.generation == RarGeneration::V5 && f.encrypted) {
                if (f.packed_size % 16 != 0) {
                    f.encrypted = false;
                    f.crypt = RarCrypt{};
                    for (RarPart& p : parts) p.encrypted = false;
                }
            }
            entry = std::move(f);
            entry_parts = std::move(parts);
            entry_decoded = false;
            return ERAR_SUCCESS;
        }
    }

    bool stored() const {
        return flags.generation == RarGeneration::V4 ? entry.method == kV4Stored : entry.method == 0;
    }

    RarStreamEntry stream_entry() const {
        RarStreamEntry e;
        e.parts = entry_parts;
        e.unpacked_size = entry.unpacked_size;
        e.dictionary = entry.dictionary;
        e.unpack_version = entry.unpack_version;
        e.stored = stored();
        e.solid = entry.solid;
        e.encrypted = entry.encrypted;
        return e;
    }

    // The current entry, left undecoded: a later solid file may still need it decoded first.
    void pass_over() {
        if (entry_decoded || entry.directory || entry.redirection != 0) return;
        if (entry.packed_size == 0 && entry.unpacked_size == 0) return;
        stream->skipped(stream_entry(), opener(), window_check());
    }

    PackedOpener opener() {
        return [this](const RarStreamEntry& e) { return open_packed(e); };
    }

    // Each window the stream needs, checked against the memory limit before it is allocated.
    WindowCheck window_check() {
        return [this](std::uint64_t window) {
            if (window <= decoder_memory_limit()) return ERAR_SUCCESS;
            call(UCM_LARGEDICT, static_cast<std::intptr_t>(std::min<std::uint64_t>(window >> 10, INTPTR_MAX)), 0);
            return ERAR_LARGE_DICT;
        };
    }

    // The key of each encrypted part of an entry, into `out` (one element per part).
    int part_keys(const RarStreamEntry& e, std::vector<std::optional<RarPartKey>>& out) {
        out.assign(e.parts.size(), std::nullopt);
        for (std::size_t i = 0; i < e.parts.size(); ++i) {
            const RarPart& p = e.parts[i];
            if (!p.encrypted) continue;
            RarPartKey& k = out[i].emplace();
            if (flags.generation == RarGeneration::V4) {
                const RarOldCipher cipher = old_cipher_for(e.unpack_version);
                if (cipher == RarOldCipher::None) return ERAR_CRYPT_UNSUPPORTED;
                if (cipher != RarOldCipher::Aes) {
                    if (const int code = obtain_password(); code != ERAR_SUCCESS) return code;
                    if (cipher == RarOldCipher::Rar15) {
                        if (!rar15_start) rar15_start.emplace(*password);
                        k.old = *rar15_start;
                    } else {
                        if (!rar20_start) rar20_start.emplace(*password);
                        k.old = *rar20_start;
                    }
                    continue;
                }
                if (!p.crypt.present) return ERAR_CRYPT_UNSUPPORTED;
                if (const int code = obtain_password(); code != ERAR_SUCCESS) return code;
                std::array<std::uint8_t, 8> salt{};
                std::copy_n(p.crypt.salt.begin(), salt.size(), salt.begin());
                auto& derived = v4_keys[salt];
                if (!derived) derived = std::make_shared<const Rar4Keys>(derive_rar4(*password, salt));
                std::copy_n(derived->key.begin(), 16, k.key.begin());
                k.key_size = 16;
                k.iv = derived->iv;
            } else {
                std::shared_ptr<const Rar5Keys> derived;
                if (const int code = rar5_keys(p.crypt, derived); code != ERAR_SUCCESS) return code;
                k.key = derived->key;
                k.key_size = derived->key.size();
                k.iv = p.crypt.iv;
            }
        }
        return ERAR_SUCCESS;
    }

    // The packed bytes of an entry, decrypted as one stream from its first part's key.
    std::variant<std::unique_ptr<Reader>, int> open_packed(const RarStreamEntry& e) {
        std::vector<std::optional<RarPartKey>> keys_of_parts;
        if (const int code = part_keys(e, keys_of_parts); code != ERAR_SUCCESS) return code;
        return std::unique_ptr<Reader>(std::make_unique<RarPartsReader>(volumes, e.parts, std::move(keys_of_parts)));
    }

    // Starts the stream on the current entry.
    int start_stream() {
        entry_decoded = true;
        return stream->start(stream_entry(), opener(), window_check());
    }

    // A 4.x Unix link keeps its target as the entry's data: read in place when stored plainly,
    // otherwise decoded (and decrypted) like any file's data, which then must match its CRC. A
    // target that cannot be had that way leaves a link without one, never a file holding it.
    void read_v4_link_target() {
        if (flags.generation != RarGeneration::V4 || entry.host != kHostUnix || entry.directory) return;
        if ((entry.attributes & kUnixTypeMask) != kUnixSymlink) return;
        if (entry.unpacked_size > kMaxTargetUnits) return;
        if (!entry.encrypted && entry.method == kV4Stored && !entry_spans_volumes) {
            if (entry.packed_size != entry.unpacked_size) return;
            if (auto target = reader->read_at(entry.data_offset, static_cast<std::size_t>(entry.packed_size))) {
                entry.redirection = 1;
                entry.link_target = lossy_utf8(*target);
            }
            return;
        }
        auto target = decoded_link_target();
        entry.redirection = 1;
        entry.link_target = target ? lossy_utf8(*target) : std::string();
    }

    // The current entry's whole data through the decoder, checked against its size and CRC.
    std::optional<std::string> decoded_link_target() {
        if (entry.encrypted && unlock(entry) != ERAR_SUCCESS) return std::nullopt;
        if (start_stream() != ERAR_SUCCESS) return std::nullopt;
        std::string out(static_cast<std::size_t>(entry.unpacked_size) + 1, '\0');
        std::size_t produced_here = 0;
        for (;;) {
            std::size_t got = 0;
            const auto room = std::as_writable_bytes(std::span(out)).subspan(produced_here);
            if (room.empty() || stream->read(room, got) != ERAR_SUCCESS) return std::nullopt;
            if (got == 0) break;
            produced_here += got;
        }
        out.resize(produced_here);
        if (out.size() != entry.unpacked_size) return std::nullopt;
        if (entry.has_crc && crc32_update(0, std::as_bytes(std::span(out))) != entry.crc) return std::nullopt;
        return out;
    }

    int start_data() {
        if (!have_entry || processed) return ERAR_UNKNOWN;
        processed = true;
        data_open = true;
        data_done = false;
        crc = 0;
        blake2.reset();
        if (entry.blake2) blake2.emplace();
        produced = 0;
        if (entry.directory || entry.redirection != 0) {
            data_done = true;
            return ERAR_SUCCESS;
        }
        if (entry.encrypted) {
            if (const int code = unlock(entry); code != ERAR_SUCCESS) {
                data_open = false;
                return code;
            }
        }
        if (const int code = start_stream(); code != ERAR_SUCCESS) {
            data_open = false;
            return code;
        }
        return ERAR_SUCCESS;
    }

    int read_data(std::span<std::byte> out, std::size_t& got) {
        got = 0;
        if (!data_open) return ERAR_UNKNOWN;
        if (data_done || out.empty()) return ERAR_SUCCESS;
        const int code = stream->read(out, got);
        if (code != ERAR_SUCCESS) {
            data_open = false;
            return code;
        }
        if (got > 0) {
            produced += got;
            if (produced > entry.unpacked_size) {
                data_open = false;
                got = 0;
                return ERAR_BAD_DATA;
            }
            if (entry.has_crc) crc = crc32_update(crc, out.first(got));
            if (blake2) blake2->update(out.first(got));
            return ERAR_SUCCESS;
        }
        data_done = true;
        // The decoders' own checks are not relied on alone: size and CRC are ours to verify.
        if (produced != entry.unpacked_size) return ERAR_BAD_DATA;
        return checksums_match() ? ERAR_SUCCESS : ERAR_BAD_DATA;
    }

    // What the current entry's data must match.
    RarChecks checks() {
        RarChecks c;
        c.size = entry.unpacked_size;
        if (entry.has_crc) c.crc = entry.crc;
        c.blake2 = entry.blake2;
        if (entry.encrypted && entry.crypt.hashes_keyed) {
            c.keyed = true;
            if (password) c.keys = keys.get(entry.crypt, *password);
        }
        return c;
    }

    // Every checksum the entry stores, CRC-32 and BLAKE2sp alike, against the data produced.
    bool checksums_match() {
        std::optional<Blake2Digest> digest;
        if (blake2) digest = blake2->final();
        blake2.reset();
        return rar_checks_match(checks(), crc, digest);
    }

    // The current entry's data made ready to decode elsewhere; the same questions asked, in the
    // same order, as when it is started here.
    int detach(RarDetachedEntry& out) {
        if (!have_entry || processed) return ERAR_UNKNOWN;
        processed = true;
        entry_decoded = true;
        out = RarDetachedEntry{};
        if (entry.directory || entry.redirection != 0) {
            out.no_data = true;
            return ERAR_SUCCESS;
        }
        if (entry.encrypted) {
            if (const int code = unlock(entry); code != ERAR_SUCCESS) return code;
        }
        out.stream = stream_entry();
        if (!out.stream.stored) {
            const auto version = unpack_version(out.stream.unpack_version);
            if (!version) return ERAR_UNKNOWN_FORMAT;
            out.window = stream->window_for(out.stream);
            if (const int code = window_check()(out.window); code != ERAR_SUCCESS) return code;
        }
        if (const int code = part_keys(out.stream, out.keys); code != ERAR_SUCCESS) return code;
        if (!volumes_shared || volumes_shared->size() != volumes.size())
            volumes_shared = std::make_shared<const std::vector<std::filesystem::path>>(volumes);
        out.volumes = volumes_shared;
        out.checks = checks();
        return ERAR_SUCCESS;
    }
};

namespace {

void copy_wide(wchar_t* out, std::size_t units, const std::u32string& text) {
    const std::size_t n = std::min(text.size(), units - 1);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(text[i]);
    out[n] = 0;
}

std::u32string code_points(std::string_view utf8) {
    const auto wide = to_wide_string(utf8);
    return std::u32string(wide.begin(), wide.end() - 1);
}

}  // namespace

HANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
    if (data == nullptr) return nullptr;
    data->OpenResult = ERAR_EOPEN;
    if (data->ArcNameW == nullptr) return nullptr;
    auto archive = std::make_unique<RarLayerArchive>();
    archive->callback = data->Callback;
    archive->user = data->UserData;
    archive->mode = data->OpenMode;
    const std::filesystem::path path(wide_to_string(data->ArcNameW, 4096));
    const int code = archive->open_volume(path);
    if (code != ERAR_SUCCESS) {
        data->OpenResult = static_cast<unsigned>(code);
        return nullptr;
    }
    archive->flags = archive->reader->flags();
    archive->first_offset = archive->flags.marker_offset;
    archive->stream.emplace(archive->flags.solid);
    data->Flags = (archive->flags.volume ? 0x01u : 0u) | (archive->flags.solid ? 0x08u : 0u) |
                  (archive->flags.new_numbering ? 0x10u : 0u) | (archive->flags.first_volume ? 0x100u : 0u);
    data->OpenResult = ERAR_SUCCESS;
    return archive.release();
}

int RARReadHeaderEx(HANDLE archive, RARHeaderDataEx* header) {
    if (archive == nullptr || header == nullptr) return ERAR_ECLOSE;
    archive->data_open = false;
    if (archive->have_entry && !archive->processed) archive->pass_over();
    archive->have_entry = false;
    const int code = archive->read_header();
    if (code != ERAR_SUCCESS) return code;
    RarFileHeader& e = archive->entry;
    archive->read_v4_link_target();

    std::string name = e.name;
    header->NameBytesOnly = 0;
    if (!e.name_is_text) {
        if (!is_valid_utf8(name)) header->NameBytesOnly = 1;
    }
    // 4.x headers separate folders with "\" whatever system wrote them.
    if (archive->flags.generation == RarGeneration::V4) std::replace(name.begin(), name.end(), '\\', '/');
    // Bytes in an unknown code page read as Latin-1 here; the listing decodes the bytes themselves.
    std::u32string wide_name;
    if (header->NameBytesOnly)
        for (const char c : name) wide_name.push_back(static_cast<unsigned char>(c));
    else
        wide_name = code_points(name);
    if (wide_name.size() >= kMaxNameUnits) return ERAR_BAD_ARCHIVE;
    std::u32string wide_target;
    if (e.redirection != 0) {
        wide_target = code_points(e.link_target);
        if (wide_target.size() > kMaxTargetUnits) return ERAR_BAD_ARCHIVE;
    }

    copy_wide(header->FileNameW, std::size(header->FileNameW), wide_name);
    const std::size_t narrow = std::min(name.size(), sizeof(header->FileName) - 1);
    std::memcpy(header->FileName, name.data(), narrow);
    header->FileName[narrow] = 0;
    header->Flags = (e.split_before ? RHDF_SPLITBEFORE : 0) | (e.split_after ? RHDF_SPLITAFTER : 0) |
                    (e.encrypted ? RHDF_ENCRYPTED : 0) | (e.solid ? RHDF_SOLID : 0) | (e.directory ? RHDF_DIRECTORY : 0);
    header->PackSize = static_cast<unsigned>(e.packed_size);
    header->PackSizeHigh = static_cast<unsigned>(e.packed_size >> 32);
    header->UnpSize = static_cast<unsigned>(e.unpacked_size);
    header->UnpSizeHigh = static_cast<unsigned>(e.unpacked_size >> 32);
    header->HostOS = e.host;
    header->FileCRC = e.crc;
    header->UnpVer = e.unpack_version;
    header->Method = e.method;
    header->FileAttr = e.attributes;
    header->DictSize = static_cast<unsigned>(std::min<std::uint64_t>(e.dictionary >> 10, UINT32_MAX));
    header->MtimeLow = static_cast<unsigned>(e.mtime_ticks);
    header->MtimeHigh = static_cast<unsigned>(e.mtime_ticks >> 32);
    header->RedirType = e.redirection;
    if (header->RedirName != nullptr && header->RedirNameSize > 0) {
        if (e.redirection != 0 && wide_target.size() >= header->RedirNameSize) return ERAR_SMALL_BUF;
        copy_wide(header->RedirName, header->RedirNameSize, wide_target);
    }

    archive->have_entry = true;
    archive->processed = false;
    return ERAR_SUCCESS;
}

int RARProcessFileW(HANDLE archive, int operation, const wchar_t*, const wchar_t*) {
    if (archive == nullptr) return ERAR_ECLOSE;
    if (!archive->have_entry || archive->processed) return ERAR_UNKNOWN;
    if (operation != RAR_TEST || archive->mode == RAR_OM_LIST) {
        archive->processed = true;
        archive->pass_over();
        return ERAR_SUCCESS;
    }
    if (const int code = archive->start_data(); code != ERAR_SUCCESS) return code;
    archive->chunk.resize(kChunk);
    for (;;) {
        std::size_t got = 0;
        const int code = archive->read_data(archive->chunk, got);
        if (code != ERAR_SUCCESS) return code;
        if (got == 0) return ERAR_SUCCESS;
        if (archive->call(UCM_PROCESSDATA, reinterpret_cast<std::intptr_t>(archive->chunk.data()),
                          static_cast<std::intptr_t>(got)) == -1) {
            archive->data_open = false;
            return ERAR_UNKNOWN;
        }
    }
}

int RARStartData(HANDLE archive) {
    if (archive == nullptr) return ERAR_ECLOSE;
    if (archive->mode == RAR_OM_LIST) return ERAR_UNKNOWN;
    return archive->start_data();
}

int RARReadData(HANDLE archive, void* buffer, std::size_t size, std::size_t* got) {
    if (archive == nullptr || got == nullptr) return ERAR_ECLOSE;
    return archive->read_data(std::span(static_cast<std::byte*>(buffer), size), *got);
}

int RARDetachData(HANDLE archive, RarDetachedEntry& out) {
    if (archive == nullptr) return ERAR_ECLOSE;
    if (archive->mode == RAR_OM_LIST) return ERAR_UNKNOWN;
    return archive->detach(out);
}

const char* RARUnsupportedFeature(HANDLE archive) {
    if (archive == nullptr || !archive->stream) return "";
    return archive->stream->feature().c_str();
}

int RARCloseArchive(HANDLE archive) {
    std::unique_ptr<RarLayerArchive> owned(archive);
    return ERAR_SUCCESS;
}

}  // namespace ravelbox::rar

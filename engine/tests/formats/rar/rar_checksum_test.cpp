// The checksums a 5.x archive stores for a file: CRC-32, BLAKE2sp, or both, plain or (encrypted
// archives) converted through a key from the password. Each archive here is written by a small
// Python script from the published format, with OpenSSL's command line doing the AES, so nothing
// of ours makes the fixture. A file whose data or stored digest was damaged must fail its check;
// for the keyed forms the decoder never sees the checksums, so only the engine's own check can
// catch it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/extract_job.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWriter = R"PY(
import hashlib, hmac, struct, subprocess, sys, zlib
out, password, checks, damage = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
sys.path.insert(0, sys.argv[5])
from blake2sp_reference import blake2sp
content = bytes((i * 7 + i // 251) & 0xFF for i in range(3001))

def vint(n):
    b = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        b.append(x | (0x80 if n else 0))
        if not n:
            return bytes(b)

def header(body):
    size = vint(len(body))
    return struct.pack('<I', zlib.crc32(size + body)) + size + body

def record(body):
    return vint(len(body)) + body

def entry(name, content, checks, damage):
    crc = zlib.crc32(content)
    digest = blake2sp(content)
    stored = bytearray(content)
    if damage == 'data':
        stored[len(stored) // 2] ^= 0x20
    if damage == 'digest':
        digest = bytes([digest[0] ^ 1]) + digest[1:]
    extra = b''
    data = bytes(stored)
    crc_field = struct.pack('<I', crc)
    digest_field = digest
    if password:
        kdf, salt, iv = 4, bytes(range(16)), bytes(range(100, 116))
        pw = password.encode()
        key = hashlib.pbkdf2_hmac('sha256', pw, salt, 2 ** kdf, 32)
        hash_key = hashlib.pbkdf2_hmac('sha256', pw, salt, 2 ** kdf + 16, 32)
        check_value = hashlib.pbkdf2_hmac('sha256', pw, salt, 2 ** kdf + 32, 32)
        check = bytearray(8)
        for i, b in enumerate(check_value):
            check[i % 8] ^= b
        check = bytes(check)
        mac = hmac.new(hash_key, struct.pack('<I', crc), 'sha256').digest()
        folded = 0
        for i, b in enumerate(mac):
            folded ^= b << ((i & 3) * 8)
        crc_field = struct.pack('<I', folded)
        digest_field = hmac.new(hash_key, digest, 'sha256').digest()
        # version 0; flags: a password check is stored, checksums are keyed
        extra += record(vint(1) + vint(0) + vint(3) + bytes([kdf]) + salt + iv + check + hashlib.sha256(check).digest()[:4])
        padded = data + bytes(-len(data) % 16)
        data = subprocess.run(['openssl', 'enc', '-aes-256-cbc', '-nopad', '-K', key.hex(), '-iv', iv.hex()],
                              input=padded, capture_output=True, check=True).stdout
    if 'blake2' in checks:
        extra += record(vint(2) + vint(0) + digest_field)
    file_flags = 0x04 if 'crc' in checks else 0
    body = vint(2) + vint(0x01 | 0x02) + vint(len(extra)) + vint(len(data))
    body += vint(file_flags) + vint(len(content)) + vint(0o100644)
    if 'crc' in checks:
        body += crc_field
    body += vint(0) + vint(1) + vint(len(name)) + name + extra
    return header(body) + data

# A small intact file first: the password proof takes the smallest encrypted file, so the damaged
# one is met by the extraction.
entries = entry(b'note.txt', b'note\n', 'crc', 'none') + entry(b'data.bin', content, checks, damage)
archive = b'Rar!\x1a\x07\x01\x00' + header(vint(1) + vint(0) + vint(0)) + entries
archive += header(vint(5) + vint(0) + vint(0))
open(out, 'wb').write(archive)
)PY";

struct Case {
    const char* password;  // "" for none
    const char* checks;    // "crc", "blake2" or "crc+blake2"
    const char* damage;    // "none", "data" or "digest"
    std::optional<std::string> issue;  // none: the file is written whole
};

const Case kCases[] = {
    {"", "blake2", "none", std::nullopt},
    {"", "blake2", "data", "corrupt"},
    {"", "crc+blake2", "digest", "corrupt"},
    {"secret", "crc+blake2", "none", std::nullopt},
    {"secret", "blake2", "none", std::nullopt},
    {"secret", "crc", "none", std::nullopt},
    // A damaged encrypted file cannot be told from a wrong key: it is refused as such.
    {"secret", "blake2", "data", "wrong_password"},
    {"secret", "crc", "data", "wrong_password"},
    {"secret", "crc+blake2", "data", "wrong_password"},
    {"secret", "crc+blake2", "digest", "wrong_password"},
};

std::string expected_content() {
    std::string out;
    for (int i = 0; i < 3001; ++i) out.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    return out;
}

TEST(RarChecksums, EveryStoredChecksumIsVerified) {
    TempDir dir;
    write_file(dir / "writer.py", kWriter);
    for (const Case& c : kCases) {
        const std::string label = std::string(c.password[0] ? "keyed " : "plain ") + c.checks + " damage=" + c.damage;
        SCOPED_TRACE(label);
        const fs::path archive = dir / (test_name_of(label) + ".rar");
        run_ok(python() + " " + quoted(dir / "writer.py") + " " + quoted(archive) + " " + shell_quote(c.password) + " " +
               c.checks + " " + c.damage + " " + quoted(RAVELBOX_FIXTURES));
        const fs::path out = dir / test_name_of(label);
        fs::create_directories(out);
        std::optional<Password> password;
        if (c.password[0] != 0) password = Password(c.password);
        auto report = extract_with_engine(archive, out, password);
        ASSERT_TRUE(report) << error_message(report.error());
        if (!c.issue) {
            EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
            EXPECT_EQ(read_file(out / "data.bin"), expected_content());
            EXPECT_EQ(read_file(out / "note.txt"), "note\n");
            continue;
        }
        ASSERT_EQ(report->issues.size(), 1u);
        EXPECT_EQ(report->issues.front().code, *c.issue) << report->issues.front().detail;
        EXPECT_FALSE(fs::exists(out / "data.bin"));
        EXPECT_EQ(read_file(out / "note.txt"), "note\n");
    }
}

}  // namespace
}  // namespace ravelbox::test

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "settings/settings_store.h"

namespace ravelbox::app {
namespace {

using json = nlohmann::json;

// Reads the whole file when it is a regular file of at most the limit. O_NONBLOCK keeps the open
// of a FIFO from waiting for a writer; such a file is refused right after.
std::optional<std::string> read_settings_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > kSettingsFileLimit) {
        return std::nullopt;
    }
    std::string bytes;
    // One byte more than the limit tells a file that grew since fstat.
    std::vector<char> buf(kSettingsFileLimit + 1);
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kSettingsFileLimit) return std::nullopt;
    return std::string(buf.data(), got);
}

// Builds the parsed value like the library's own parser does, but refuses an object whose top
// level names a key twice; the library would silently keep the last value.
class ValueBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    json& root() { return root_; }
    bool duplicate() const { return duplicate_; }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool key(string_t& k) {
        if (stack_.size() == 1 && stack_.back()->contains(k)) {
            duplicate_ = true;
            return false;
        }
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

private:
    // Places a value where the parser is; returns where it went.
    json* place(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json value) {
        stack_.push_back(place(std::move(value)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    json root_;
    std::vector<json*> stack_;
    std::string key_;
    bool duplicate_ = false;
};

}  // namespace

Settings load_settings(const std::filesystem::path& path) {
    const auto bytes = read_settings_bytes(path);
    if (!bytes) return {};
    // The parser would skip a byte-order mark; the file's JSON text never begins with one.
    if (bytes->starts_with("\xEF\xBB\xBF")) return {};
    ValueBuilder builder;
    bool parsed = false;
    try {
        parsed = json::sax_parse(*bytes, &builder, json::input_format_t::json, true);
    } catch (const json::exception&) {
        parsed = false;
    }
    if (!parsed || builder.duplicate()) return {};
    auto settings = settings_from_json(builder.root());
    return settings ? *settings : Settings{};
}

}  // namespace ravelbox::app

// Self-update against a loopback HTTPS server with a certificate made for the test, releases
// signed by the independent signing tool with a test key.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "support/command_harness.h"
#include "commands/update_operations.h"
#include "platform/exec_program.h"

namespace ravelbox::test {
namespace {

// EVP_EncodeBlock writes 4 characters for every 3 bytes begun, plus a terminating zero, hence the
// + 1. For 4 bytes the buffer is 9 long and n is 8; the resize drops the zero.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Serves the directory given as its argument over HTTPS, on a free port chosen by the system. The
// certificate, key and port file lie one level above that directory and so are not served. The
// port is written to port.tmp and then renamed, so whoever waits for "port" can't read a
// half-written number. The path /to-plain answers with a redirect from HTTPS to plain HTTP.
constexpr const char* kServer = R"PY(
import http.server, ssl, sys, os
root = sys.argv[1]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if self.path == "/to-plain":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:1/latest.json")
            self.end_headers()
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(root, "..", "cert.pem"), os.path.join(root, "..", "key.pem"))
server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(os.path.join(root, "..", "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(root, "..", "port.tmp"), os.path.join(root, "..", "port"))
server.serve_forever()
)PY";

// Owns the server process for the length of a test. The constructor returns only when the port is
// known, so url() can be used right away.
class Server {
public:
    explicit Server(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir / "www");
        // The certificate is its own issuer, so the same file serves as the CA for clients. It has
        // to exist before the script starts, which loads it before it writes the port.
        run_ok("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
               "-addext subjectAltName=DNS:localhost -keyout " + quoted(dir / "key.pem") + " -out " + quoted(dir / "cert.pem") +
               " 2>/dev/null");
        write_file(dir / "server.py", kServer);
        // The shell puts the server in the background and prints its process id. The server's own
        // output is discarded, so the id is all there is to parse.
        pid_ = std::stoi(run_ok(python() + " " + quoted(dir / "server.py") + " " + quoted(dir / "www") +
                                " >/dev/null 2>&1 & echo $!"));
        // The server names its port once it listens.
        while (!std::filesystem::exists(dir / "port")) ::usleep(10000);
        port_ = read_file(dir / "port");
    }
    // The process is a child of the shell that launched it, not of the test, so it is signalled
    // but not waited for.
    ~Server() {
        ::kill(pid_, SIGTERM);
    }
    std::string url(const std::string& path) const { return "https://localhost:" + port_ + path; }
    std::filesystem::path www() const { return dir_ / "www"; }
    std::string ca() const { return (dir_ / "cert.pem").string(); }

private:
    std::filesystem::path dir_;
    int pid_ = 0;
    std::string port_;
};

// An installed program, a signed successor and the server that offers it. Members are initialized
// in this order: dir has to come first because the others take their paths from it, and the server
// is ended before dir is destroyed.
struct Release {
    TempDir dir;
    Server server{dir / "srv"};
    std::filesystem::path bin = dir / "bin";
    std::filesystem::path exe = bin / "ravelbox";
    std::string old_program = "#!/bin/sh\necho old\n";
    std::string new_program;

    Release() {
        std::filesystem::create_directories(bin);
        write_file(exe, old_program);
        ::chmod(exe.c_str(), 0755);
        // -W creates the keys without a password, so signing never prompts. Both pairs are valid;
        // config() trusts only "good", which makes "other" a correct signature by the wrong
        // signer.
        run_ok("minisign -G -W -p " + quoted(dir / "good.pub") + " -s " + quoted(dir / "good.key"));
        run_ok("minisign -G -W -p " + quoted(dir / "other.pub") + " -s " + quoted(dir / "other.key"));
        // When run, the script writes "new" into a file called marker beside itself, the trace by
        // which a test sees that it was started. The text after # only makes the download larger.
        new_program = "#!/bin/sh\necho new > \"$(dirname \"$0\")/marker\"\n# " + pseudo_random(300000, 3, true) + "\n";
        write_file(server.www() / "release.bin", new_program);
    }
    // Publishes the release signed with `key` ("good" or "other") as version 0.2.0.
    void publish(const std::string& key) {
        const auto sig = dir / "release.minisig";
        // The program file is the same for either key, so a refusal can only come from the
        // signature.
        run_ok("minisign -S -s " + quoted(dir / (key + ".key")) + " -x " + quoted(sig) + " -m " +
               quoted(server.www() / "release.bin"));
        // The signature field carries the whole minisig file in base64, and config() wraps the
        // public key file in the same way.
        nlohmann::json manifest = {{"version", "0.2.0"},
                                   {"pub_date", "2026-12-01T00:00:00Z"},
                                   {"notes", "n"},
                                   {"platforms",
                                    {{"linux-x86_64", {{"url", server.url("/release.bin")}, {"signature", base64(read_file(sig))}}}}}};
        write_file(server.www() / "latest.json", manifest.dump());
    }
    // Points the updater at the test's own server, certificate and executable, so the running test
    // binary is not what gets replaced.
    ravelbox::app::UpdateConfig config() const {
        ravelbox::app::UpdateConfig c;
        c.endpoint = server.url("/latest.json");
        c.pubkey = base64(read_file(dir / "good.pub"));
        c.ca_file = server.ca();
        c.executable = exe;
        return c;
    }
    // Everything in the program's directory, which shows up temporary files an install leaves
    // behind. Sorted because directory_iterator promises no order.
    std::vector<std::string> bin_names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(bin)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(UpdateServer, OnlyASignedReleaseReplacesTheProgramAndTheRestartRunsIt) {
    Release r;
    CommandHarness h;
    ravelbox::app::Updater updater(r.config());
    ravelbox::app::OperationContext ops{updater, h.tasks, h.shell, h.pool, {}};
    // Runs an operation and blocks for its reply: a success flag and a JSON text. The EXPECT_TRUE
    // covers only that the name is known; failure of the operation itself is in the reply.
    auto operate = [&](std::string_view name, const std::string& body) {
        auto reply = std::make_shared<TestReply>();
        EXPECT_TRUE(ravelbox::app::invoke_operation(ops, name, ravelbox::app::CallBody::json(nlohmann::json::parse(body)), reply));
        return reply->wait();
    };

    // A release signed with another key: refused, the program untouched, nothing left beside it.
    r.publish("other");
    auto check = operate("updater_check", "{}");
    ASSERT_TRUE(check.first) << check.second;
    // The check reports the version in spite of the wrong key: the signature is judged during the
    // install, over the downloaded bytes.
    EXPECT_EQ(nlohmann::json::parse(check.second)["version"], "0.2.0");
    auto refused = operate("updater_install", R"({"version":"0.2.0"})");
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(nlohmann::json::parse(refused.second), "the signature was made with another key");
    EXPECT_EQ(read_file(r.exe), r.old_program);
    EXPECT_EQ(r.bin_names(), std::vector<std::string>{"ravelbox"});

    // Properly signed: replaced, executable, progress reported in full.
    r.publish("good");
    // No second check comes in between, so the install has to work from the manifest as it is now
    // and not from the signature seen earlier.
    auto installed = operate("updater_install", R"({"version":"0.2.0"})");
    ASSERT_TRUE(installed.first) << installed.second;
    EXPECT_EQ(read_file(r.exe), r.new_program);
    EXPECT_EQ(r.bin_names(), std::vector<std::string>{"ravelbox"});
    struct stat st {};
    ASSERT_EQ(::stat(r.exe.c_str(), &st), 0);
    // The new file must get the execute bits as well; with its content alone in place the restart
    // would fail.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::uint64_t sum = 0;
    std::vector<std::string> kinds;
    // The events of both installs are recorded here, the refused one included. Neighbouring chunk
    // events are folded into one, as their number depends on how the data arrives.
    for (const auto& e : h.shell.events_named("update_progress")) {
        const auto v = e.value();
        if (kinds.empty() || kinds.back() != v["event"]) kinds.push_back(v["event"]);
        if (v["event"] == "started") EXPECT_EQ(v["length"], r.new_program.size());
        else sum += v["length"].get<std::uint64_t>();
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"started", "chunk", "started", "chunk"}));
    // Twice the size, because the refused release was also downloaded in full before it was turned
    // down.
    EXPECT_EQ(sum, 2 * r.new_program.size());

    // Restart: a running task is cancelled and waited for, then the new program runs.
    const auto id = add_task(h.tasks, extract_of("/a.zip"), false);
    // The task must be inside its body before the restart, so that there is running work to wait
    // for.
    h.wait_started({id});
    // Long enough that the restart goes on because the task ended, not because the waiting ran
    // out.
    ops.quit_deadline = std::chrono::minutes(1);
    ops.relaunch = [&] {
        // exec_program replaces the process that calls it, so it runs in a child and the test
        // survives. Waiting for the child makes sure the marker is written before relaunch
        // returns.
        const pid_t child = ::fork();
        if (child == 0) {
            // Returns only if the start failed. _exit then ends the child without running the
            // test's destructors and exit handlers a second time.
            ravelbox::app::exec_program(r.exe);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return tl::expected<void, std::string>{};
    };
    auto restart = std::make_shared<TestReply>();
    ASSERT_TRUE(ravelbox::app::invoke_operation(ops, "process_restart", ravelbox::app::CallBody::json({}), restart));
    // Waits until the restart has asked the task to cancel. The lock is released on each round so
    // that other threads can get at the queue.
    for (;;) {
        {
            std::scoped_lock lock(h.tasks->mutex);
            if (find_entry(*h.tasks, id)->progress->cancelled()) break;
        }
        std::this_thread::yield();
    }
    // The task is cancelled but has not ended, so the new program must not have run yet.
    EXPECT_FALSE(std::filesystem::exists(r.bin / "marker"));
    // The body ends only with an outcome handed to it, so this is what lets the restart proceed.
    h.finish(id, AppError{"cancelled", "cancelled"});
    EXPECT_EQ(restart->wait().second, "null");
    EXPECT_EQ(read_file(r.bin / "marker"), "new\n");
}

TEST(UpdateServer, ARestartThatCannotStartTheProgramIsAFailureAndTheProgramGoesOn) {
    CommandHarness h;
    ravelbox::app::Updater updater(ravelbox::app::UpdateConfig{});
    ravelbox::app::OperationContext ops{updater, h.tasks, h.shell, h.pool, {}};
    // No fork is needed: the path doesn't exist, so exec_program returns its error to the same
    // process.
    ops.relaunch = []() -> tl::expected<void, std::string> {
        return tl::unexpected(ravelbox::app::exec_program("/nonexistent/ravelbox"));
    };
    auto restart = std::make_shared<TestReply>();
    ASSERT_TRUE(ravelbox::app::invoke_operation(ops, "process_restart", ravelbox::app::CallBody::json({}), restart));
    EXPECT_EQ(restart->wait(),
              std::make_pair(false, std::string(R"("cannot start the new program: No such file or directory")")));
    // A restart that failed must not go on to end the application, or the user would be left with
    // no program at all.
    EXPECT_TRUE(h.shell.record().exits.empty());
}

TEST(UpdateServer, PlainAddressesRedirectsAndUnknownCertificatesAreRefused) {
    Release r;
    r.publish("good");
    ravelbox::app::FetchLimits limits{1 << 20, 30, r.server.ca()};
    // Shows that these limits, this address and the certificate work, so the refusals below are
    // due to what each of them changes.
    EXPECT_TRUE(ravelbox::app::fetch_text(r.server.url("/latest.json"), limits));
    // The first request is HTTPS with a known certificate; it's the redirect target that is plain,
    // so the rule has to hold for every hop.
    EXPECT_FALSE(ravelbox::app::fetch_text(r.server.url("/to-plain"), limits));
    EXPECT_FALSE(ravelbox::app::fetch_text("http://localhost:1/latest.json", limits));
    // Without the test's certificate the server is not trusted.
    EXPECT_FALSE(ravelbox::app::fetch_text(r.server.url("/latest.json"), ravelbox::app::FetchLimits{1 << 20, 30, {}}));
    // Too large: refused, not truncated.
    EXPECT_FALSE(ravelbox::app::fetch_text(r.server.url("/release.bin"), ravelbox::app::FetchLimits{1000, 30, r.server.ca()}));
    // No endpoint or key: the check fails and nothing is fetched.
    auto config = r.config();
    // Endpoint and certificate stay valid, so the missing key alone makes the check fail.
    config.pubkey.clear();
    EXPECT_FALSE(ravelbox::app::Updater(config).check());
}

// parse_manifest has three results: an error for a manifest it can't use, an empty optional when
// there is nothing newer, and a value for a newer release.
TEST(UpdateManifest, VersionsAndPlatforms) {
    const auto current = *ravelbox::app::parse_version("0.1.1");
    // The signature "s" is no real one; parsing only needs the field and doesn't verify it.
    auto manifest = [](const std::string& version) {
        return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":"https://x/y","signature":"s"}}})";
    };
    // A leading v is accepted. 0.1.2-rc.1 is newer than 0.1.1 because the third number already
    // decides.
    for (std::string newer : {"0.1.2", "0.2.0", "1.0.0", "v0.1.2", "0.1.2-rc.1"}) {
        auto got = ravelbox::app::parse_manifest(manifest(newer), current);
        ASSERT_TRUE(got) << newer;
        EXPECT_TRUE(got->has_value()) << newer;
    }
    // A pre-release comes before its release, so 0.1.1-rc.9 is older than 0.1.1, and build data
    // after + doesn't count. 0.0.99 is older since the second number is compared before the third.
    for (std::string same_or_older : {"0.1.1", "0.1.0", "0.1.1-rc.9", "0.0.99", "0.1.1+build.5"}) {
        auto got = ravelbox::app::parse_manifest(manifest(same_or_older), current);
        ASSERT_TRUE(got) << same_or_older;
        EXPECT_FALSE(got->has_value()) << same_or_older;
    }
    EXPECT_FALSE(ravelbox::app::parse_manifest(manifest("1.2"), current));
    // The version is newer, but without an entry for this platform the result is an error and not
    // "nothing newer".
    EXPECT_FALSE(ravelbox::app::parse_manifest(R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})", current));
    EXPECT_FALSE(ravelbox::app::parse_manifest("[]", current));
}

}  // namespace
}  // namespace ravelbox::test

// The libcurl transport against a local HTTPS server with a throwaway
// certificate for "localhost".
#include "update/http.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/updater.hpp"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable, which posix_spawnp passes on to the child.
extern char** environ;

namespace velquinor::update {
namespace {

namespace fs = std::filesystem;

// One certificate and one server process serve the whole suite, so the state is static and is
// filled once, before the first test. The server offers the same paths over TLS and in plain HTTP,
// on two ports.
class LocalHttps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/tmp/velquinor-update-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string cert = dir_ / "cert.pem", key = dir_ / "key.pem";
        const std::string make_cert =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
            "/CN=localhost "
            "-addext subjectAltName=DNS:localhost -keyout " +
            key + " -out " + cert + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(make_cert.c_str()), 0);
        // Self-signed, so the certificate is its own issuer and can serve as the client's CA
        // bundle.
        ca_ = cert;

        // The server reads its standard input until it closes, and prints its port.
        int to_server[2], from_server[2];
        ASSERT_EQ(pipe(to_server), 0);
        ASSERT_EQ(pipe(from_server), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
        // The child must not keep the writing end of its own standard input, or it would never see
        // end of file after the parent closes its copy.
        posix_spawn_file_actions_addclose(&actions, to_server[1]);
        posix_spawn_file_actions_addclose(&actions, from_server[0]);
        std::string script = UPDATE_TEST_SERVER;
        std::vector<char*> argv = {const_cast<char*>("python3"), script.data(),
                                   const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()), nullptr};
        ASSERT_EQ(posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. With from_server[1] still open here, fgets would wait
        // forever if the server died before printing.
        close(to_server[0]);
        close(from_server[1]);
        // Held open for the life of the suite; closing it in TearDownTestSuite tells the server to
        // stop.
        stdin_ = to_server[1];
        FILE* out = fdopen(from_server[0], "r");
        char line[64] = {};
        // Blocks until the server prints, so no test runs before both ports are known. The line
        // "40001 40002" would give port_ 40001 for TLS and plain_port_ 40002.
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        fclose(out);
        ASSERT_EQ(std::sscanf(line, "%d %d", &port_, &plain_port_), 2);
    }

    static void TearDownTestSuite() {
        if (stdin_ >= 0) close(stdin_);
        // The initial -1 guards against a setup that stopped early: kill with a pid of -1 would
        // signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The host can be swapped to reach the same server under a name the certificate does not
    // cover, such as 127.0.0.1.
    static std::string url(std::string_view path, std::string_view host = "localhost") {
        return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }

    static HttpRequest request(std::string target_url, bool trust_test_ca = true) {
        HttpRequest r;
        r.url = std::move(target_url);
        r.headers = {{"Accept", "application/json"}};
        r.user_agent = std::string(kUserAgent);
        // Without it the test certificate has an unknown issuer, which one of the failure cases
        // relies on.
        if (trust_test_ca) r.ca_bundle = ca_;
        r.no_proxy = true;  // straight to the local server, whatever the environment says
        return r;
    }

    static inline fs::path dir_;
    static inline std::string ca_;
    static inline pid_t pid_ = -1;
    static inline int stdin_ = -1;
    static inline int port_ = 0;
    static inline int plain_port_ = 0;  // the same paths without TLS
};

TEST_F(LocalHttps, Answers) {
    struct Case {
        std::string path;
        long status;
        std::string body;  // "!" + a part of the message when the body cannot be read
    };
    // The size limit is inclusive: a body of kMaxBodyBytes is accepted and one byte more is
    // refused. The status survives a refused body, since status and body fail separately.
    const std::vector<Case> cases = {
        {"/json", 200, R"({"version": "0.2.0"})"},
        {"/204", 204, ""},
        {"/404", 404, ""},                              // bodies of other answers are not read
        {"/404-endless", 404, ""},                      // ... so an endless one does not hold the check
        {"/to-https", 200, R"({"version": "0.2.0"})"},  // https redirects are followed
        {"/exact?n=" + std::to_string(kMaxBodyBytes), 200, std::string(kMaxBodyBytes, ' ')},
        {"/exact?n=" + std::to_string(kMaxBodyBytes + 1), 200, "!larger than 4194304 bytes"},
        {"/endless", 200, "!larger than 4194304 bytes"},
        {"/broken", 200, "!error reading the response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = https_get(request(url(c.path)));
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ(response->status, c.status);
        if (c.body.starts_with('!')) {
            ASSERT_FALSE(response->body.has_value());
            EXPECT_NE(response->body.error().text.find(c.body.substr(1)), std::string::npos)
                << response->body.error().text;
        } else {
            ASSERT_TRUE(response->body.has_value()) << response->body.error().text;
            EXPECT_EQ(*response->body, c.body);
        }
    }
}

TEST_F(LocalHttps, TransportFailures) {
    struct Case {
        std::string name;
        HttpRequest request;
    };
    // For the plain HTTP cases a server does listen, so a failure shows that the client refused
    // the scheme rather than found nobody there.
    const std::vector<Case> cases = {
        {"redirect to http, which would answer", request(url("/to-http"))},
        {"redirect loop", request(url("/loop"))},
        {"certificate for another name", request(url("/json", "127.0.0.1"))},
        {"certificate from an unknown issuer", request(url("/json"), false)},
        {"plain http, which would answer",
         request("http://localhost:" + std::to_string(plain_port_) + "/json")},
        {"nothing listening", request("https://127.0.0.1:1/json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = https_get(c.request);
        ASSERT_FALSE(response.has_value()) << "status " << response->status;
        EXPECT_FALSE(response.error().text.empty());
    }
}

// An endpoint that stops sending, before or after its headers, ends the
// request once less than 1 byte per second arrived for the low-speed time
// (shortened here from its default of a minute).
TEST_F(LocalHttps, StalledEndpointEndsTheRequest) {
    // Stalled before the headers, there is no status to report, so the whole request fails.
    HttpRequest before = request(url("/stall"));
    before.low_speed_time = std::chrono::seconds(1);
    auto response = https_get(before);
    ASSERT_FALSE(response.has_value()) << "status " << response->status;
    EXPECT_NE(response.error().text.find("too slow"), std::string::npos) << response.error().text;

    // The headers arrived, so the response stands with status 200 and the stall shows up as the
    // body's error.
    HttpRequest after = request(url("/stall-body"));
    after.low_speed_time = std::chrono::seconds(1);
    response = https_get(after);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    ASSERT_FALSE(response->body.has_value());
    EXPECT_NE(response->body.error().text.find("too slow"), std::string::npos) << response->body.error().text;
}

// An option the client refuses fails the request; nothing is sent with a
// weaker set of options.
TEST_F(LocalHttps, RefusedOptionFailsTheRequest) {
    HttpRequest r = request(url("/echo"));
    // libcurl rejects a negative time when the option is set, and that must surface as an error
    // instead of a request without the stall limit.
    r.low_speed_time = std::chrono::seconds(-1);
    auto response = https_get(r);
    ASSERT_FALSE(response.has_value()) << "status " << response->status;
    EXPECT_TRUE(response.error().text.starts_with("the HTTP client refused the option LOW_SPEED_TIME: "))
        << response.error().text;
}

TEST_F(LocalHttps, SendsTheHeaders) {
    auto response = https_get(request(url("/echo?current_version=1.0.0%2B7")));
    ASSERT_TRUE(response.has_value()) << response.error().text;
    ASSERT_TRUE(response->body.has_value());
    const auto echo = nlohmann::json::parse(*response->body);
    // The escape must arrive as sent: decoding %2B or encoding its percent sign again would change
    // the version 1.0.0+7.
    EXPECT_EQ(echo["path"], "/echo?current_version=1.0.0%2B7");
    EXPECT_EQ(echo["headers"]["accept"], "application/json");
    EXPECT_EQ(echo["headers"]["user-agent"], kUserAgent);
}

}  // namespace
}  // namespace velquinor::update

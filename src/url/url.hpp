// URLs as web engines read them: the basic URL parser, the URL record, its
// serializer and its origin, plus the getters of the URL API (protocol,
// hostname, pathname, ...).
//
// Input is UTF-8 text; invalid byte sequences read as U+FFFD, like a page's
// text would. Every function here is pure and never throws for bad input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <version>

#include "result/result.hpp"

namespace velquinor::url {

// Why a parse failed, as a short English text ("invalid URL", "invalid host").
struct Failure {
    std::string message;
};

// The kinds of host a URL can carry.
struct Domain {
    std::string name;  // ASCII, lower case for special schemes
    bool operator==(const Domain&) const = default;
};
struct Ipv4 {
    std::uint32_t address = 0;
    bool operator==(const Ipv4&) const = default;
};
struct Ipv6 {
    std::array<std::uint16_t, 8> pieces{};
    bool operator==(const Ipv6&) const = default;
};
struct OpaqueHost {
    std::string text;  // already percent-encoded
    bool operator==(const OpaqueHost&) const = default;
};
struct EmptyHost {
    bool operator==(const EmptyHost&) const = default;
};
using Host = std::variant<Domain, Ipv4, Ipv6, OpaqueHost, EmptyHost>;

// The host serializer: dotted quad, bracketed compressed IPv6, or the text.
std::string serialize_host(const Host& host);

class Url {
public:
    // --- the record ---
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    const std::optional<Host>& host() const { return host_; }
    const std::optional<std::uint16_t>& port_number() const { return port_; }
    // The path as serialized: an opaque path ("mailto:x" has "x") or each
    // segment after a "/" ("/a/b"; "" for no segment).
    const std::string& pathname() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool has_host() const { return host_.has_value(); }
    bool has_opaque_path() const { return opaque_path_; }
    bool is_special() const;
    // The serialized host, "" when there is none.
    std::string host_text() const;

    // The URL serializer; exclude_fragment drops "#..." (used for navigation keys).
    std::string href(bool exclude_fragment = false) const;
    // The serialized origin: "scheme://host[:port]", or "null" for an opaque origin.
    std::string origin() const;

    // --- the URL API's getters ---
    std::string protocol() const { return scheme_ + ":"; }
    std::string hostname() const { return host_text(); }
    std::string host_and_port() const;  // the API's "host"
    std::string port() const { return port_ ? std::to_string(*port_) : std::string(); }
    std::string search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }
    std::string hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

    bool operator==(const Url&) const = default;

private:
    friend class Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The basic URL parser. On failure returns nullopt and, if asked, says why.
std::optional<Url> try_parse(std::string_view input, const Url* base = nullptr, Failure* why = nullptr);

// The same as a Result; the error's text is the failure's message.
inline Result<Url> parse(std::string_view input, const Url* base = nullptr) {
    Failure why;
    if (auto url = try_parse(input, base, &why)) return std::move(*url);
    return fail(std::move(why.message));
}

// The special schemes and their default ports (nullopt for "file" and others).
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Host parsing on its own (also used by tests): input is UTF-8, not percent-decoded yet.
std::optional<Host> parse_host(std::string_view input, bool is_opaque, Failure* why = nullptr);

// Domain to ASCII as the parser applies it (beStrict off).
std::optional<std::string> domain_to_ascii(std::string_view domain, Failure* why = nullptr);

}  // namespace velquinor::url

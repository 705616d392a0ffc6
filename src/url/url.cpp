// The URL record's serializers and the URL API's getters.
#include "url/url.hpp"

namespace velquinor::url {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::host_text() const { return host_ ? serialize_host(*host_) : std::string(); }

std::string Url::host_and_port() const {
    if (!host_) return {};
    if (!port_) return serialize_host(*host_);
    return serialize_host(*host_) + ":" + std::to_string(*port_);
}

std::string Url::href(bool exclude_fragment) const {
    std::string out;
    out.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() + 32 +
                (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0));
    out += scheme_;
    out += ':';
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out += ':';
                out += password_;
            }
            out += '@';
        }
        out += serialize_host(*host_);
        if (port_) {
            out += ':';
            out += std::to_string(*port_);
        }
    }
    // Without a host, a path starting with an empty segment would read back as
    // an authority ("//x"); "/." keeps it a path.
    if (!host_ && !opaque_path_ && path_.starts_with("//")) out += "/.";
    out += path_;
    if (query_) {
        out += '?';
        out += *query_;
    }
    if (!exclude_fragment && fragment_) {
        out += '#';
        out += *fragment_;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL's origin is that of the http(s) URL it wraps.
        if (auto inner = try_parse(pathname());
            inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return "null";
    }
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
        std::string out = scheme_ + "://" + host_text();
        if (port_) out += ":" + std::to_string(*port_);
        return out;
    }
    // file: and every non-special scheme have an opaque origin.
    return "null";
}

}  // namespace velquinor::url

// The basic URL parser: a state machine over the input's code points.
// Each state below follows the standard's steps in order.
#include <algorithm>

#include "url/text.hpp"
#include "url/url.hpp"

namespace velquinor::url {

using namespace detail;

namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }

// "Windows drive letter": an ASCII letter followed by ":" or "|".
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// A string "starts with a Windows drive letter" when the letter is followed
// by nothing or by one of / \ ? #.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::u32string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_lower(s[i]) != static_cast<unsigned char>(lower[i])) return false;
    return true;
}
bool is_single_dot_segment(std::u32string_view s) {
    return equals_ignoring_ascii_case(s, ".") || equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot_segment(std::u32string_view s) {
    return equals_ignoring_ascii_case(s, "..") || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

class Parser {
public:
    Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    std::optional<Url> run(Failure* why);

private:
    char32_t at(std::size_t i) const { return i < input_.size() ? input_[i] : kEof; }
    // The code points after the current one.
    std::u32string_view remaining() const {
        return pointer_ + 1 < input_.size() ? std::u32string_view(input_).substr(pointer_ + 1)
                                            : std::u32string_view();
    }
    std::u32string_view from_pointer() const {
        return pointer_ < input_.size() ? std::u32string_view(input_).substr(pointer_)
                                        : std::u32string_view();
    }
    PathSegments& segments() { return std::get<PathSegments>(url_.path_); }
    bool special() const { return is_special_scheme(url_.scheme_); }

    // Shorten a URL's path: drop the last segment, but never a file URL's
    // lone drive letter.
    void shorten_path() {
        auto& path = segments();
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }
    // Takes the host of the base URL over (relative references).
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }
    bool fail(Failure* why, const char* message) {
        if (why) why->message = message;
        return false;
    }
    bool step(char32_t c, Failure* why);

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    std::u32string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    std::size_t pointer_ = 0;
    // Set when a state wants to read the current code point again ("decrease pointer by 1").
    bool again_ = false;
};

std::optional<Url> Parser::run(Failure* why) {
    url_.path_ = PathSegments{};
    // The pointer walks one past the end, where c is EOF.
    for (pointer_ = 0; pointer_ <= input_.size();) {
        again_ = false;
        if (!step(at(pointer_), why)) return std::nullopt;
        if (!again_) ++pointer_;
    }
    return std::move(url_);
}

bool Parser::step(char32_t c, Failure* why) {
    switch (state_) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer_.push_back(ascii_lower(c));
                state_ = State::Scheme;
            } else {
                state_ = State::NoScheme;
                again_ = true;
            }
            return true;

        case State::Scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer_.push_back(ascii_lower(c));
            } else if (c == ':') {
                url_.scheme_ = utf8_encode(buffer_);
                buffer_.clear();
                if (url_.scheme_ == "file") {
                    state_ = State::File;
                } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                    state_ = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (at(pointer_ + 1) == '/') {
                    state_ = State::PathOrAuthority;
                    ++pointer_;
                } else {
                    url_.path_ = OpaquePath{};
                    state_ = State::OpaquePath;
                }
            } else {
                // Not a scheme after all: start over without one.
                buffer_.clear();
                state_ = State::NoScheme;
                pointer_ = 0;
                again_ = true;
            }
            return true;

        case State::NoScheme:
            if (!base_ || (base_->has_opaque_path() && c != '#')) return fail(why, "invalid URL");
            if (base_->has_opaque_path() && c == '#') {
                url_.scheme_ = base_->scheme_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string();
                state_ = State::Fragment;
            } else if (base_->scheme_ != "file") {
                state_ = State::Relative;
                again_ = true;
            } else {
                state_ = State::File;
                again_ = true;
            }
            return true;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(pointer_ + 1) == '/') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else {
                state_ = State::Relative;
                again_ = true;
            }
            return true;

        case State::PathOrAuthority:
            if (c == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                again_ = true;
            }
            return true;

        case State::Relative:
            url_.scheme_ = base_->scheme_;
            if (c == '/') {
                state_ = State::RelativeSlash;
            } else if (special() && c == '\\') {
                state_ = State::RelativeSlash;
            } else {
                copy_authority_from_base();
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    shorten_path();
                    state_ = State::Path;
                    again_ = true;
                }
            }
            return true;

        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state_ = State::Authority;
            } else {
                copy_authority_from_base();
                state_ = State::Path;
                again_ = true;
            }
            return true;

        case State::SpecialAuthoritySlashes:
            if (c == '/' && at(pointer_ + 1) == '/') {
                ++pointer_;
            } else {
                again_ = true;
            }
            state_ = State::SpecialAuthorityIgnoreSlashes;
            return true;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state_ = State::Authority;
                again_ = true;
            }
            return true;

        case State::Authority:
            if (c == '@') {
                // Everything before the last "@" is user information; earlier
                // "@" signs belong to it, encoded.
                if (at_sign_seen_) buffer_.insert(0, U"%40");
                at_sign_seen_ = true;
                for (char32_t code_point : buffer_) {
                    if (code_point == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    percent_encode_append(password_token_seen_ ? url_.password_ : url_.username_, code_point,
                                          EncodeSet::Userinfo);
                }
                buffer_.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen_ && buffer_.empty()) return fail(why, "host missing");
                // Read the buffered text again, as the host.
                pointer_ -= buffer_.size();
                buffer_.clear();
                state_ = State::Host;
                again_ = true;
            } else {
                buffer_.push_back(c);
            }
            return true;

        case State::Host:
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) return fail(why, "host missing");
                auto host = parse_host(utf8_encode(buffer_), !special(), why);
                if (!host) return false;
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                again_ = true;
                if (special() && buffer_.empty()) return fail(why, "host missing");
                auto host = parse_host(utf8_encode(buffer_), !special(), why);
                if (!host) return false;
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::PathStart;
            } else {
                if (c == '[') inside_brackets_ = true;
                if (c == ']') inside_brackets_ = false;
                buffer_.push_back(c);
            }
            return true;

        case State::Port:
            if (is_ascii_digit(c)) {
                buffer_.push_back(c);
                // Leading zeros are fine; a value above 65535 is not.
                if (buffer_.size() > 5) {
                    const auto first =
                        std::find_if(buffer_.begin(), buffer_.end(), [](char32_t d) { return d != '0'; });
                    buffer_.erase(buffer_.begin(), first);
                    if (buffer_.size() > 5) return fail(why, "invalid port");
                }
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (char32_t d : buffer_) port = port * 10 + (d - '0');
                    if (port > 65535) return fail(why, "invalid port");
                    // The scheme's default port is not kept.
                    if (default_port(url_.scheme_) == port) {
                        url_.port_.reset();
                    } else {
                        url_.port_ = static_cast<std::uint16_t>(port);
                    }
                    buffer_.clear();
                }
                state_ = State::PathStart;
                again_ = true;
            } else {
                return fail(why, "invalid port");
            }
            return true;

        case State::File:
            url_.scheme_ = "file";
            url_.host_ = EmptyHost{};
            if (c == '/' || c == '\\') {
                state_ = State::FileSlash;
            } else if (base_ && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    // A drive letter starts a new path rather than a relative one.
                    if (!starts_with_windows_drive_letter(from_pointer())) {
                        shorten_path();
                    } else {
                        segments().clear();
                    }
                    state_ = State::Path;
                    again_ = true;
                }
            } else {
                state_ = State::Path;
                again_ = true;
            }
            return true;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state_ = State::FileHost;
            } else {
                if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    // Keep the base's drive letter unless the input brings its own.
                    const auto* base_path = std::get_if<PathSegments>(&base_->path_);
                    if (!starts_with_windows_drive_letter(from_pointer()) && base_path &&
                        !base_path->empty() && is_normalized_windows_drive_letter((*base_path)[0]))
                        segments().push_back((*base_path)[0]);
                }
                state_ = State::Path;
                again_ = true;
            }
            return true;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                again_ = true;
                if (is_windows_drive_letter(buffer_)) {
                    // "file://C:/" : the drive letter is the path's start, not a
                    // host; the buffer is kept for the path state.
                    state_ = State::Path;
                } else if (buffer_.empty()) {
                    url_.host_ = EmptyHost{};
                    state_ = State::PathStart;
                } else {
                    auto host = parse_host(utf8_encode(buffer_), !special(), why);
                    if (!host) return false;
                    if (auto* domain = std::get_if<Domain>(&*host); domain && domain->name == "localhost")
                        host = EmptyHost{};
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                }
            } else {
                buffer_.push_back(c);
            }
            return true;

        case State::PathStart:
            if (special()) {
                state_ = State::Path;
                if (c != '/' && c != '\\') again_ = true;
            } else if (c == '?') {
                url_.query_ = std::string();
                state_ = State::Query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::Fragment;
            } else if (c != kEof) {
                state_ = State::Path;
                if (c != '/') again_ = true;
            }
            return true;

        case State::Path: {
            const bool slash = c == '/' || (special() && c == '\\');
            if (c == kEof || slash || c == '?' || c == '#') {
                if (is_double_dot_segment(buffer_)) {
                    shorten_path();
                    if (!slash) segments().emplace_back();
                } else if (is_single_dot_segment(buffer_) && !slash) {
                    segments().emplace_back();
                } else if (!is_single_dot_segment(buffer_)) {
                    if (url_.scheme_ == "file" && segments().empty() && is_windows_drive_letter(buffer_))
                        buffer_[1] = ':';
                    // The buffer holds code points still to be encoded.
                    std::string segment;
                    for (char32_t code_point : buffer_)
                        percent_encode_append(segment, code_point, EncodeSet::Path);
                    segments().push_back(std::move(segment));
                }
                buffer_.clear();
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                }
            } else {
                buffer_.push_back(c);
            }
            return true;
        }

        case State::OpaquePath: {
            auto& path = std::get<OpaquePath>(url_.path_);
            if (c == '?') {
                url_.query_ = std::string();
                state_ = State::Query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::Fragment;
            } else if (c == ' ') {
                // A space right before "?" or "#" is encoded, so that the
                // serialization reads back to the same path.
                const char32_t next = at(pointer_ + 1);
                path += (next == '?' || next == '#') ? "%20" : " ";
            } else if (c != kEof) {
                percent_encode_append(path, c, EncodeSet::C0Control);
            }
            return true;
        }

        case State::Query:
            if (c == '#' || c == kEof) {
                const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
                for (char32_t code_point : buffer_) percent_encode_append(*url_.query_, code_point, set);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                }
            } else {
                buffer_.push_back(c);
            }
            return true;

        case State::Fragment:
            if (c != kEof) percent_encode_append(*url_.fragment_, c, EncodeSet::Fragment);
            return true;
    }
    return true;
}

std::optional<Url> try_parse(std::string_view input, const Url* base, Failure* why) {
    std::u32string text = utf8_decode(input);
    // Leading and trailing C0 controls and spaces go, then every tab and newline.
    const auto first = std::find_if_not(text.begin(), text.end(), is_c0_control_or_space);
    const auto last =
        std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), is_c0_control_or_space).base();
    std::u32string cleaned;
    cleaned.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it < last; ++it)
        if (*it != '\t' && *it != '\n' && *it != '\r') cleaned.push_back(*it);
    return Parser(std::move(cleaned), base).run(why);
}

}  // namespace velquinor::url

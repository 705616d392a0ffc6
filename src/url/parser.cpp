// The basic URL parser: a state machine over the input, following the
// standard's states in order. Each state reads as far as its part of the URL
// goes (a whole path segment, a whole query) and copies or encodes it in one
// go, so a parse is linear in the input's length whatever it holds.
//
// The input is UTF-8 and every delimiter is ASCII, so the states work on
// bytes; ill-formed UTF-8 is replaced up front.
#include <algorithm>
#include <array>
#include <cstdint>

#include "url/text.hpp"
#include "url/url.hpp"

namespace velquinor::url {

using namespace detail;

namespace {

constexpr int kEof = -1;

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// "Windows drive letter": an ASCII letter followed by ":" or "|".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// A string "starts with a Windows drive letter" when the letter is followed
// by nothing or by one of / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(lower[i]))
            return false;
    return true;
}
bool is_single_dot_segment(std::string_view s) {
    return s.size() <= 3 && (s == "." || equals_ignoring_ascii_case(s, "%2e"));
}
bool is_double_dot_segment(std::string_view s) {
    return s.size() >= 2 && s.size() <= 6 &&
           (s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
            equals_ignoring_ascii_case(s, "%2e%2e"));
}

// The first segment of a serialized list path ("/C:/x" has "C:").
std::string_view first_segment(std::string_view path) {
    if (path.empty()) return {};
    return path.substr(1, path.find('/', 1) - 1);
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
    Done,
};

}  // namespace

class Parser {
public:
    Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    std::optional<Url> run(Failure* why);

private:
    int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof; }
    std::string_view from(std::size_t i) const {
        return i < input_.size() ? input_.substr(i) : std::string_view();
    }
    // Where the first byte at or after i that ends a host, a port or a path
    // segment is ("/", "?", "#", and "\" for special URLs); the input's size
    // when there is none.
    std::size_t find_delimiter(std::size_t i) const {
        return special_ ? find_first_of(input_, i, "/?#\\") : find_first_of(input_, i, "/?#");
    }
    bool is_slash(char c) const { return c == '/' || (special_ && c == '\\'); }

    void set_scheme(std::string scheme) {
        url_.scheme_ = std::move(scheme);
        special_ = is_special_scheme(url_.scheme_);
        file_ = url_.scheme_ == "file";
    }
    bool is_file() const { return file_; }
    // Shorten a URL's path: drop the last segment, but never a file URL's
    // lone drive letter.
    void shorten_path() {
        auto& path = url_.path_;
        // ("/C:" is that path: its one segment is the two bytes after the "/".)
        if (is_file() && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1))) return;
        if (!path.empty()) path.resize(path.rfind('/'));
    }
    // The path has ended at c, its delimiter or the end of the input: on to
    // the query, the fragment or the end.
    void after_path(int c) {
        if (c == '?') {
            url_.query_ = std::string();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
        } else {
            state_ = State::Done;
        }
    }
    void copy_path_and_query_from_base() {
        url_.path_ = base_->path_;
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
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
    // Each returns false on failure, having set state_ and pointer_ for what follows.
    bool step(Failure* why);
    bool authority(Failure* why);
    bool host(Failure* why);
    bool port(Failure* why);
    void path();
    void opaque_path();

    std::string_view input_;
    const Url* base_;
    Url url_;
    bool special_ = false;
    bool file_ = false;
    State state_ = State::SchemeStart;
    std::size_t pointer_ = 0;
};

std::optional<Url> Parser::run(Failure* why) {
    while (state_ != State::Done)
        if (!step(why)) return std::nullopt;
    return std::move(url_);
}

bool Parser::step(Failure* why) {
    const int c = at(pointer_);
    switch (state_) {
        case State::SchemeStart:
            state_ = is_ascii_alpha(static_cast<char32_t>(c)) ? State::Scheme : State::NoScheme;
            return true;

        case State::Scheme: {
            std::size_t end = pointer_;
            while (end < input_.size() && (is_ascii_alphanumeric(static_cast<unsigned char>(input_[end])) ||
                                           input_[end] == '+' || input_[end] == '-' || input_[end] == '.'))
                ++end;
            if (at(end) != ':') {
                // Not a scheme after all: start over without one.
                state_ = State::NoScheme;
                pointer_ = 0;
                return true;
            }
            std::string scheme(input_.substr(pointer_, end - pointer_));
            for (char& ch : scheme) ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
            set_scheme(std::move(scheme));
            pointer_ = end + 1;
            if (is_file()) {
                state_ = State::File;
            } else if (special_ && base_ && base_->scheme_ == url_.scheme_) {
                state_ = State::SpecialRelativeOrAuthority;
            } else if (special_) {
                state_ = State::SpecialAuthoritySlashes;
            } else if (at(pointer_) == '/') {
                state_ = State::PathOrAuthority;
                ++pointer_;
            } else {
                url_.opaque_path_ = true;
                state_ = State::OpaquePath;
            }
            return true;
        }

        case State::NoScheme:
            if (!base_ || (base_->opaque_path_ && c != '#')) return fail(why, "invalid URL");
            if (base_->opaque_path_ && c == '#') {
                set_scheme(base_->scheme_);
                copy_path_and_query_from_base();
                url_.fragment_ = std::string();
                state_ = State::Fragment;
                ++pointer_;
            } else {
                state_ = base_->scheme_ != "file" ? State::Relative : State::File;
            }
            return true;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(pointer_ + 1) == '/') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                pointer_ += 2;
            } else {
                state_ = State::Relative;
            }
            return true;

        case State::PathOrAuthority:
            if (c == '/') {
                state_ = State::Authority;
                ++pointer_;
            } else {
                state_ = State::Path;
            }
            return true;

        case State::Relative:
            set_scheme(base_->scheme_);
            if (c == '/' || (special_ && c == '\\')) {
                state_ = State::RelativeSlash;
                ++pointer_;
                return true;
            }
            copy_authority_from_base();
            copy_path_and_query_from_base();
            if (c == '?') {
                url_.query_ = std::string();
                state_ = State::Query;
                ++pointer_;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::Fragment;
                ++pointer_;
            } else if (c != kEof) {
                url_.query_.reset();
                shorten_path();
                state_ = State::Path;
            } else {
                state_ = State::Done;
            }
            return true;

        case State::RelativeSlash:
            if (special_ && (c == '/' || c == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else if (c == '/') {
                state_ = State::Authority;
                ++pointer_;
            } else {
                copy_authority_from_base();
                state_ = State::Path;
            }
            return true;

        case State::SpecialAuthoritySlashes:
            if (c == '/' && at(pointer_ + 1) == '/') pointer_ += 2;
            state_ = State::SpecialAuthorityIgnoreSlashes;
            return true;

        case State::SpecialAuthorityIgnoreSlashes:
            pointer_ = find_first_not_of(input_, pointer_, "/\\");
            state_ = State::Authority;
            return true;

        case State::Authority:
            return authority(why);

        case State::Host:
            return host(why);

        case State::Port:
            return port(why);

        case State::File:
            set_scheme("file");
            url_.host_ = EmptyHost{};
            if (c == '/' || c == '\\') {
                state_ = State::FileSlash;
                ++pointer_;
            } else if (base_ && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                copy_path_and_query_from_base();
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                    ++pointer_;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                    ++pointer_;
                } else if (c != kEof) {
                    url_.query_.reset();
                    // A drive letter starts a new path rather than a relative one.
                    if (!starts_with_windows_drive_letter(from(pointer_))) {
                        shorten_path();
                    } else {
                        url_.path_.clear();
                    }
                    state_ = State::Path;
                } else {
                    state_ = State::Done;
                }
            } else {
                state_ = State::Path;
            }
            return true;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state_ = State::FileHost;
                ++pointer_;
                return true;
            }
            if (base_ && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                // Keep the base's drive letter unless the input brings its own.
                if (!starts_with_windows_drive_letter(from(pointer_)) && !base_->opaque_path_ &&
                    is_normalized_windows_drive_letter(first_segment(base_->path_))) {
                    url_.path_ += '/';
                    url_.path_ += first_segment(base_->path_);
                }
            }
            state_ = State::Path;
            return true;

        case State::FileHost: {
            std::size_t end = pointer_;
            while (end < input_.size() && input_[end] != '/' && input_[end] != '\\' && input_[end] != '?' &&
                   input_[end] != '#')
                ++end;
            const std::string_view buffer = input_.substr(pointer_, end - pointer_);
            if (is_windows_drive_letter(buffer)) {
                // "file://C:/": the drive letter starts the path; it is no host.
                state_ = State::Path;
                return true;
            }
            if (buffer.empty()) {
                url_.host_ = EmptyHost{};
            } else {
                auto parsed = parse_host(buffer, !special_, why);
                if (!parsed) return false;
                if (auto* domain = std::get_if<Domain>(&*parsed); domain && domain->name == "localhost")
                    parsed = EmptyHost{};
                url_.host_ = std::move(*parsed);
            }
            pointer_ = end;
            state_ = State::PathStart;
            return true;
        }

        case State::PathStart:
            if (special_) {
                state_ = State::Path;
                if (c == '/' || c == '\\') ++pointer_;
            } else if (c == '?') {
                url_.query_ = std::string();
                state_ = State::Query;
                ++pointer_;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::Fragment;
                ++pointer_;
            } else if (c != kEof) {
                state_ = State::Path;
                if (c == '/') ++pointer_;
            } else {
                state_ = State::Done;
            }
            return true;

        case State::Path:
            path();
            return true;

        case State::OpaquePath:
            opaque_path();
            return true;

        case State::Query: {
            const std::size_t hash = std::min(input_.find('#', pointer_), input_.size());
            percent_encode_append(*url_.query_, input_.substr(pointer_, hash - pointer_),
                                  special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
            if (hash < input_.size()) {
                url_.fragment_ = std::string();
                state_ = State::Fragment;
                pointer_ = hash + 1;
            } else {
                state_ = State::Done;
            }
            return true;
        }

        case State::Fragment:
            percent_encode_append(*url_.fragment_, from(pointer_), EncodeSet::Fragment);
            state_ = State::Done;
            return true;

        case State::Done:
            return true;
    }
    return true;
}

bool Parser::authority(Failure* why) {
    // The authority ends at "/", "?", "#" (and "\\" in special URLs); note
    // where its last "@" is on the way.
    std::size_t at_sign;
    const std::size_t end = special_ ? find_first_of(input_, pointer_, "/?#\\", '@', at_sign)
                                     : find_first_of(input_, pointer_, "/?#", '@', at_sign);
    if (at_sign != std::string_view::npos) at_sign -= pointer_;
    const std::string_view text = input_.substr(pointer_, end - pointer_);
    // Everything before the last "@" is user information, up to its first ":"
    // the user name; every other "@" and ":" in it is encoded.
    if (at_sign != std::string_view::npos) {
        const std::string_view userinfo = text.substr(0, at_sign);
        const std::size_t colon = userinfo.find(':');
        percent_encode_append(url_.username_, userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            percent_encode_append(url_.password_, userinfo.substr(colon + 1), EncodeSet::Userinfo);
        if (at_sign + 1 == text.size()) return fail(why, "host missing");
        pointer_ += at_sign + 1;
    }
    state_ = State::Host;
    return true;
}

bool Parser::host(Failure* why) {
    // The host ends at a ":" outside brackets (a port follows) or at the end
    // of the authority. Inside brackets (an IPv6 address) only "]" or the end
    // of the authority stops the search.
    std::size_t end = pointer_;
    while (true) {
        end = special_ ? find_first_of(input_, end, "/?#\\:[") : find_first_of(input_, end, "/?#:[");
        if (at(end) != '[') break;
        end = special_ ? find_first_of(input_, end + 1, "/?#\\]") : find_first_of(input_, end + 1, "/?#]");
        if (at(end) != ']') break;
        ++end;
    }
    const std::string_view buffer = input_.substr(pointer_, end - pointer_);
    const bool port_follows = at(end) == ':';
    if (buffer.empty() && (port_follows || special_)) return fail(why, "host missing");
    auto parsed = parse_host(buffer, !special_, why);
    if (!parsed) return false;
    url_.host_ = std::move(*parsed);
    pointer_ = port_follows ? end + 1 : end;
    state_ = port_follows ? State::Port : State::PathStart;
    return true;
}

bool Parser::port(Failure* why) {
    std::size_t end = pointer_;
    while (end < input_.size() && is_ascii_digit(static_cast<unsigned char>(input_[end]))) ++end;
    const int c = at(end);
    if (!(c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')))
        return fail(why, "invalid port");
    if (end > pointer_) {
        // Leading zeros are fine; a value above 65535 is not.
        std::size_t first = pointer_;
        while (first < end && input_[first] == '0') ++first;
        if (end - first > 5) return fail(why, "invalid port");
        std::uint32_t port = 0;
        for (std::size_t i = first; i < end; ++i)
            port = port * 10 + static_cast<std::uint32_t>(input_[i] - '0');
        if (port > 65535) return fail(why, "invalid port");
        // The scheme's default port is not kept.
        if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
        } else {
            url_.port_ = static_cast<std::uint16_t>(port);
        }
    }
    pointer_ = end;
    state_ = State::PathStart;
    return true;
}

namespace {

// How far from `from` the path's bytes are their own serialization: no byte
// to percent-encode, no "%" (which could spell a dot), no backslash of a
// special URL and no "." starting a segment (a dot segment, or one that looks
// like it). Stops at "?", "#" and every other byte that needs the step below.
std::size_t plain_path_end(std::string_view input, std::size_t i, bool special) {
    while (i < input.size()) {
        // At a segment's start: a run of slashes is a run of empty segments,
        // and a "." may begin a dot segment.
        if (input[i] == '/') {
            ++i;
            if (i < input.size() && input[i] == '/') i = find_first_not_of(input, i, "/");
            continue;
        }
        if (input[i] == '.') return i;
        // The segment's own bytes, up to the next slash.
        for (; i < input.size() && input[i] != '/'; ++i) {
            const auto b = static_cast<std::uint8_t>(input[i]);
            if (encodes(b, EncodeSet::Path) || b == '%' || (special && b == '\\')) return i;
        }
    }
    return i;
}

}  // namespace

void Parser::path() {
    auto& path = url_.path_;
    while (true) {
        // The whole segments from here that need nothing done go over in one
        // copy: "/" and the segments as they are, slashes and all; the step
        // below takes the one segment that does. A path of many short
        // segments would otherwise cost a step each. (A file URL's segment
        // may be a drive letter while its path is empty, which the step looks
        // at.)
        if (!is_file() || !path.empty()) {
            const std::size_t plain = plain_path_end(input_, pointer_, special_);
            const int c = at(plain);
            if (c == kEof || c == '?' || c == '#') {
                path += '/';
                path.append(input_.substr(pointer_, plain - pointer_));
                pointer_ = plain + 1;
                after_path(c);
                return;
            }
            const std::size_t last_slash = input_.rfind('/', plain);
            if (last_slash != std::string_view::npos && last_slash >= pointer_ && last_slash < plain) {
                path += '/';
                path.append(input_.substr(pointer_, last_slash - pointer_));
                pointer_ = last_slash + 1;
            }
        }
        // A run of slashes is a run of empty segments.
        if (pointer_ < input_.size() && is_slash(input_[pointer_])) {
            const std::size_t slashes = special_ ? find_first_not_of(input_, pointer_, "/\\")
                                                 : find_first_not_of(input_, pointer_, "/");
            path.append(slashes - pointer_, '/');
            pointer_ = slashes;
        }
        const std::size_t end = find_delimiter(pointer_);
        const std::string_view segment = input_.substr(pointer_, end - pointer_);
        const int c = at(end);
        const bool slash = c != kEof && is_slash(static_cast<char>(c));
        if (is_double_dot_segment(segment)) {
            shorten_path();
            if (!slash) path += '/';
        } else if (is_single_dot_segment(segment)) {
            if (!slash) path += '/';
        } else {
            path += '/';
            if (is_file() && path.size() == 1 && is_windows_drive_letter(segment)) {
                path += segment[0];
                path += ':';
            } else {
                percent_encode_append(path, segment, EncodeSet::Path);
            }
        }
        pointer_ = end + 1;
        if (c == '?' || c == '#' || c == kEof) {
            after_path(c);
            return;
        }
    }
}

void Parser::opaque_path() {
    std::size_t end = pointer_;
    while (end < input_.size() && input_[end] != '?' && input_[end] != '#') ++end;
    auto& path = url_.path_;
    percent_encode_append(path, input_.substr(pointer_, end - pointer_), EncodeSet::C0Control);
    const int c = at(end);
    // A space right before "?" or "#" is encoded, so that the serialization
    // reads back to the same path.
    if (c != kEof && end > pointer_ && input_[end - 1] == ' ') {
        path.pop_back();
        path += "%20";
    }
    pointer_ = end + 1;
    after_path(c);
}

std::optional<Url> try_parse(std::string_view input, const Url* base, Failure* why) {
    // Leading and trailing C0 controls and spaces go, then every tab and
    // newline; ill-formed UTF-8 reads as U+FFFD. Most inputs need neither and
    // are parsed where they are.
    const auto first = std::find_if_not(input.begin(), input.end(), is_c0_control_or_space);
    const auto last =
        std::find_if_not(input.rbegin(), std::make_reverse_iterator(first), is_c0_control_or_space).base();
    input =
        input.substr(static_cast<std::size_t>(first - input.begin()), static_cast<std::size_t>(last - first));
    if (is_clean_input(input)) return Parser(input, base).run(why);
    std::string cleaned;
    cleaned.reserve(input.size());
    append_well_formed(cleaned, input, true);
    return Parser(cleaned, base).run(why);
}

}  // namespace velquinor::url

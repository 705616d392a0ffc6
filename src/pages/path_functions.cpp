// The algorithms of Node's path.posix, step for step, on UTF-8 bytes ('/' and
// '.' never occur inside a multi-byte character, so the answers are the same).
#include "pages/path_functions.hpp"

namespace velquinor::platform::path {

namespace {

using Index = std::ptrdiff_t;

// Positions are signed so that -1 can mean "none" and a backward loop can end by stepping below 0.
Index size_of(std::string_view s) { return static_cast<Index>(s.size()); }
char at(std::string_view s, Index i) { return s[static_cast<std::size_t>(i)]; }
// Copies the half-open range [from, to). Callers keep from <= to: a negative length would turn
// into a huge count and copy to the end.
std::string slice(std::string_view s, Index from, Index to) {
    return std::string(s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}
Index last_slash_in(const std::string& s) {
    const auto at = s.rfind('/');
    return at == std::string::npos ? -1 : static_cast<Index>(at);
}

// Resolves "." and ".." parts and runs of "/"; goes above the start only when
// `allow_above_root` (a relative path keeps its leading "..").
std::string normalize_parts(std::string_view path, bool allow_above_root) {
    // The result neither starts nor ends with "/"; callers put back the root and the trailing
    // slash.
    std::string res;
    Index last_segment_length = 0;
    Index last_slash = -1;
    // Counts the dots of a part made of dots alone and turns -1 at another character, so "..." (3)
    // and "a.." (-1) both count as ordinary names.
    int dots = 0;
    char code = 0;
    // Runs one step past the end, where a made-up "/" closes the last part; a path that ends in
    // "/" has closed it already and stops there.
    for (Index i = 0; i <= size_of(path); ++i) {
        if (i < size_of(path))
            code = at(path, i);
        else if (code == '/')
            break;
        else
            code = '/';

        if (code == '/') {
            if (last_slash == i - 1 || dots == 1) {
                // an empty part or "."
            } else if (dots == 2) {
                // When res ends in a ".." part it is already above the start and has no name to
                // take back. The length tells that part from a name such as "a..", which is 3
                // long.
                if (res.size() < 2 || last_segment_length != 2 || !res.ends_with("..")) {
                    if (res.size() > 2) {
                        const Index cut = last_slash_in(res);
                        if (cut == -1) {
                            res.clear();
                            last_segment_length = 0;
                        } else {
                            res.resize(static_cast<std::size_t>(cut));
                            // "ab/cde/f" is cut at 6 to "ab/cde", and 6 - 1 - 2 gives 3, the
                            // length of "cde". Without a slash the -1 makes this the whole length.
                            last_segment_length = size_of(res) - 1 - last_slash_in(res);
                        }
                        // The continue jumps over both the ".." below and the shared reset, so the
                        // reset is done here.
                        last_slash = i;
                        dots = 0;
                        continue;
                    }
                    if (!res.empty()) {
                        res.clear();
                        last_segment_length = 0;
                        last_slash = i;
                        dots = 0;
                        continue;
                    }
                }
                // "../../a" grows as "..", "../..", "../../a"; under a root both ".." are dropped
                // and "a" is left.
                if (allow_above_root) {
                    res += res.empty() ? ".." : "/..";
                    last_segment_length = 2;
                }
            } else {
                if (!res.empty()) res += '/';
                res += slice(path, last_slash + 1, i);
                last_segment_length = i - last_slash - 1;
            }
            last_slash = i;
            dots = 0;
        } else if (code == '.' && dots != -1) {
            ++dots;
        } else {
            dots = -1;
        }
    }
    return res;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing_slash = path.back() == '/';
    std::string out = normalize_parts(path, !absolute);
    // "a/.." gives ".", "a/../" gives "./" and "/.." gives "/".
    if (out.empty()) {
        if (absolute) return "/";
        return trailing_slash ? "./" : ".";
    }
    if (trailing_slash) out += '/';
    return absolute ? "/" + out : out;
}

// A later absolute part does not start afresh as it does in resolve: "a", "..", "/b" become
// "a/..//b" and then "b".
std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
    std::string resolved;
    bool absolute = false;
    // From the last part back to the first, then the working folder, until
    // the path is absolute.
    for (Index i = static_cast<Index>(parts.size()) - 1; i >= -1 && !absolute; --i) {
        // Index -1 stands for the working folder, reached only when no part was absolute.
        const std::string_view part = i >= 0 ? std::string_view(parts[static_cast<std::size_t>(i)]) : cwd;
        if (part.empty()) continue;
        // For "a", "/b", "c" this grows from "c/" to "/b/c/" and stops, so "a" and cwd are not
        // read. normalize_parts drops the extra slashes.
        resolved = std::string(part) + "/" + resolved;
        absolute = is_absolute(part);
    }
    const std::string out = normalize_parts(resolved, !absolute);
    if (absolute) return "/" + out;
    return out.empty() ? "." : out;
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    const bool has_root = path.front() == '/';
    Index end = -1;
    bool matched_slash = true;
    // "/a/b/" passes the slash at 4, meets "b" and ends at the slash at 2, which gives "/a". Index
    // 0 is left to has_root.
    for (Index i = size_of(path) - 1; i >= 1; --i) {
        if (at(path, i) == '/') {
            if (!matched_slash) {
                end = i;
                break;
            }
        } else {
            matched_slash = false;
        }
    }
    if (end == -1) return has_root ? "/" : ".";
    if (has_root && end == 1) return "//";
    return slice(path, 0, end);
}

std::string basename(std::string_view path, std::string_view ext) {
    Index start = 0;
    Index end = -1;
    bool matched_slash = true;
    if (!ext.empty() && ext.size() <= path.size()) {
        if (ext == path) return "";
        Index ext_index = size_of(ext) - 1;
        Index first_non_slash_end = -1;
        // Compares ext from its last character while looking for the start of the last part. For
        // "a/b.txt" and ".txt" the match is complete at 3, the slash sets start to 2, and "b" is
        // left.
        for (Index i = size_of(path) - 1; i >= 0; --i) {
            const char code = at(path, i);
            if (code == '/') {
                if (!matched_slash) {
                    start = i + 1;
                    break;
                }
            } else {
                if (first_non_slash_end == -1) {
                    matched_slash = false;
                    first_non_slash_end = i + 1;
                }
                if (ext_index >= 0) {
                    if (code == at(ext, ext_index)) {
                        if (--ext_index == -1) end = i;
                    } else {
                        ext_index = -1;
                        end = first_non_slash_end;
                    }
                }
            }
        }
        // ext matched the whole last part, as ".txt" does in "a/.txt", so the part is kept uncut.
        if (start == end)
            end = first_non_slash_end;
        else if (end == -1)
            end = size_of(path);
        return slice(path, start, end);
    }
    for (Index i = size_of(path) - 1; i >= 0; --i) {
        if (at(path, i) == '/') {
            if (!matched_slash) {
                start = i + 1;
                break;
            }
        } else if (end == -1) {
            matched_slash = false;
            end = i + 1;
        }
    }
    if (end == -1) return "";
    return slice(path, start, end);
}

std::string extname(std::string_view path) {
    Index start_dot = -1;
    Index start_part = 0;
    Index end = -1;
    bool matched_slash = true;
    // 0: no character before the dot yet; 1: a dot before it; -1: another character.
    int pre_dot_state = 0;
    for (Index i = size_of(path) - 1; i >= 0; --i) {
        const char code = at(path, i);
        if (code == '/') {
            if (!matched_slash) {
                start_part = i + 1;
                break;
            }
            continue;
        }
        if (end == -1) {
            matched_slash = false;
            end = i + 1;
        }
        if (code == '.') {
            if (start_dot == -1)
                start_dot = i;
            else if (pre_dot_state != 1)
                pre_dot_state = 1;
        } else if (start_dot != -1) {
            pre_dot_state = -1;
        }
    }
    // State 0 is a name whose only dot comes first, such as ".bashrc". The last test is for ".."
    // alone: its last dot is at 1, with end 2 and start_part 0. "a." passes and gives ".".
    if (start_dot == -1 || end == -1 || pre_dot_state == 0 ||
        (pre_dot_state == 1 && start_dot == end - 1 && start_dot == start_part + 1))
        return "";
    return slice(path, start_dot, end);
}

}  // namespace velquinor::platform::path

// The path facility's page commands: POSIX path functions, and the folders a
// page may ask for by name.

#include <filesystem>

#include "pages/command_args.hpp"
#include "pages/core_commands.hpp"
#include "pages/path_functions.hpp"
#include "platform/app.hpp"
#include "platform/paths.hpp"

namespace velquinor::platform {

namespace {

// Turns a folder into a JSON string and passes a failure on unchanged.
CommandOutcome from(Result<std::string> folder) {
    if (!folder) return Unexpected(folder.error());
    return nlohmann::json(*folder);
}

// The folder a base name stands for; a failure for an unknown name or a
// folder this system does not have.
Result<std::string> base_directory(AppHandle& app, std::string_view name) {
    const std::string& id = app.context().identifier;
    // Adds the app's identifier to a base folder, then `rest` if there is one: "app_log" gives the
    // data folder, the identifier, then "logs". A failed base is returned as it is.
    auto under = [&](Result<std::string> base, std::string_view rest) -> Result<std::string> {
        if (!base) return base;
        return rest.empty() ? join_path(*base, id) : join_path(join_path(*base, id), rest);
    };
    if (name == "home") return home_dir();
    if (name == "data" || name == "local_data") return user_data_dir();
    if (name == "cache") return user_cache_dir();
    if (name == "config") return user_config_dir();
    if (name == "app_data" || name == "app_local_data") return under(user_data_dir(), "");
    if (name == "app_cache") return under(user_cache_dir(), "");
    if (name == "app_config") return under(user_config_dir(), "");
    if (name == "app_log") return under(user_data_dir(), "logs");
    if (name == "temp") {
        // Only an absolute TMPDIR counts; unset, empty or relative values give "/tmp".
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && tmp[0] == '/' ? tmp : "/tmp");
    }
    if (name == "runtime") {
        // Needs an absolute path as well, but has no fallback: without one the call fails.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || runtime[0] != '/') return fail("the system has no runtime folder");
        return std::string(runtime);
    }
    if (name == "executable") return user_executable_dir();
    if (name == "resource") {
        // On Linux this link points to the running program. The `error_code` overload turns a
        // failure into a result instead of an exception.
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return fail("cannot find the program's folder: " + ec.message());
        return exe.parent_path().string();
    }
    if (name == "desktop" || name == "documents" || name == "downloads" || name == "pictures" ||
        name == "music" || name == "videos")
        return app.user_special_dir(name);
    return fail("unknown base folder `" + std::string(name) + "`");
}

// Falls back to "/" when the current folder cannot be read, for example after it was deleted, so
// "resolve" still has an absolute base.
std::string working_directory() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string("/") : cwd.string();
}

}  // namespace

// Gives no value for a command that is not one of these, which differs from a command that was
// recognised and failed.
std::optional<CommandOutcome> path_command(AppHandle& app, const CommandCall& call) {
    const std::string_view c = call.command;
    if (c == "join" || c == "resolve") {
        auto parts = args::texts(call.args, "paths");
        if (!parts) return Unexpected(parts.error());
        return nlohmann::json(c == "join" ? path::join(*parts) : path::resolve(*parts, working_directory()));
    }
    if (c == "resolve_directory") {
        auto base = args::text(call.args, "directory");
        if (!base) return Unexpected(base.error());
        auto rest = args::optional_text(call.args, "path");
        if (!rest) return Unexpected(rest.error());
        auto folder = base_directory(app, *base);
        // A missing or empty "path" leaves the base folder as it is. A failed lookup skips the
        // join and reaches the page through `from`.
        if (folder && rest->has_value() && !(*rest)->empty()) {
            const std::vector<std::string> parts = {*folder, **rest};
            folder = path::join(parts);
        }
        return from(std::move(folder));
    }
    // Must come before "path" is read, or a command belonging elsewhere would fail over a missing
    // argument. A new command taking "path" has to be listed here too, and handled before the last
    // line, which treats whatever remains as "normalize".
    if (c != "basename" && c != "dirname" && c != "extname" && c != "is_absolute" && c != "normalize")
        return std::nullopt;
    auto p = args::text(call.args, "path");
    if (!p) return Unexpected(p.error());
    if (c == "basename") {
        auto ext = args::optional_text(call.args, "ext");
        if (!ext) return Unexpected(ext.error());
        return nlohmann::json(path::basename(*p, ext->value_or("")));
    }
    if (c == "dirname") return nlohmann::json(path::dirname(*p));
    if (c == "extname") return nlohmann::json(path::extname(*p));
    if (c == "is_absolute") return nlohmann::json(path::is_absolute(*p));
    return nlohmann::json(path::normalize(*p));
}

}  // namespace velquinor::platform

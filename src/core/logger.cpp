#include "core/logger.hpp"

#include "platform/paths.hpp"

namespace velquinor::core {

// ---- LoggerFacility ----

LoggerFacility::LoggerFacility(Clock clock, int stdout_fd)
    : clock_(std::move(clock)), stdout_fd_(stdout_fd) {}

Result<void> LoggerFacility::initialise(platform::AppHandle& app, const nlohmann::json&) {
    return start(app.context().identifier, app.context().product_name);
}

Result<void> LoggerFacility::start(const std::string& identifier, const std::string& product_name) {
    // The user's data folder, and the log folder in it.
    auto data = platform::user_data_dir();
    if (!data) return fail(fmt::format("cannot find the user's data folder: {}", data.error().text));
    const std::string folder = platform::join_path(platform::join_path(*data, identifier), "logs");
    // Create it with any missing parents.
    if (auto made = platform::create_private_dirs(folder); !made)
        return fail(fmt::format("cannot create the log folder: {}", made.error().text));
    // Open the file, rotating it when it has reached the limit.
    path_ = platform::join_path(folder, product_name + ".log");
    auto logger = std::make_shared<Logger>(clock_, make_file_ops(path_), stdout_fd_);
    if (auto opened = logger->open(); !opened) return opened;
    logger_ = logger;
    platform::install_log_sink(std::move(logger));
    return {};
}

}  // namespace velquinor::core

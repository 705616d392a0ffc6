// Where the main window may go. A pure function of the URL the engine reports
// and the portal hosts; the navigation hook carries the decision out (logs the
// warning, hands the URL to the system browser, refuses the navigation).
#pragma once

#include <string>
#include <string_view>

#include "platform/types.hpp"
#include "url/url.hpp"

namespace velquinor::window {

enum class Verdict {
    Allow,    // the navigation goes ahead in the window
    Browser,  // refused here and handed to the system browser (http and https only)
    Refuse,   // refused and not handed out
};

struct PolicyHosts {
    std::string app_host;  // checked first
    std::string root_host;
};

struct Decision {
    Verdict verdict = Verdict::Refuse;
    // The URL's normalised serialisation; the text that is logged and handed out.
    // Text that does not parse as a URL is kept, with control characters escaped.
    std::string normalised;
};

// The one local form the shell serves its own pages from.
inline constexpr std::string_view kLocalOrigin = platform::kContentOrigin;

// Whether a URL is on that origin (any path, query or fragment): scheme "://"
// host, compared as bytes. For a scheme the network serves (http on
// Windows), a port or user information makes it another address, which the
// shell does not answer; for the private scheme any port is the shell's.
// Both the navigation rule and the page permissions decide "local" with this
// test.
bool is_local_origin(const url::Url& parsed);
bool is_local_origin(std::string_view url);

// Warning texts; the URL follows directly.
inline constexpr std::string_view kHandedToBrowserWarning =
    "gezinme engellendi, sistem tarayıcısına veriliyor: ";
inline constexpr std::string_view kSchemeRefusedWarning = "gezinme engellendi (şema dışarı verilmez): ";
// A web address refused too soon after the last one a page sent out without a
// click: refused like the others, but not handed to the browser.
inline constexpr std::string_view kHandOffWithheldWarning =
    "gezinme engellendi, sistem tarayıcısına verilmedi (çok sık): ";
// An address too long for the window: refused whatever it names, and not
// handed to the browser.
inline constexpr std::string_view kTooLongWarning =
    "gezinme engellendi, sistem tarayıcısına verilmedi (adres çok uzun): ";
// The longest address the main frame loads or hands to the system browser,
// in bytes. A hand-off passes it on a command line, which carries at most
// 32767 characters on Windows (and 128 KiB per argument on Linux), so a
// longer one could not arrive whole; and the engine keeps megabytes of every
// navigation to a very long address, so a page sending the window to such
// addresses over and over would grow the shell without end. No page the
// player wants has one.
inline constexpr std::size_t kMaxUrlBytes = 32 * 1024;
// A download a page started; the shell downloads nothing.
inline constexpr std::string_view kDownloadRefusedWarning = "indirme engellendi: ";

Decision judge_navigation(std::string_view reported_url, const PolicyHosts& hosts);

// The warning line the hook logs for a decision; "" for Allow.
std::string warning_line(const Decision& decision);

// "allow", "browser" or "refuse".
std::string_view verdict_name(Verdict verdict);

}  // namespace velquinor::window

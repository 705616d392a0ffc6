// velquinor-url: reads one URL per line on standard input and writes one JSON
// object per line: the URL's components as this build parses them, and the
// navigation verdict the main window would give it.
//
//   velquinor-url [--base URL] < links.txt
//
// With --base, each line is read relative to that URL (as a link on that page).
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#endif

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "url/url.hpp"
#include "window/navigation_policy.hpp"

namespace {

nlohmann::ordered_json describe(const std::string& line, const velquinor::url::Url* base,
                                const velquinor::window::PolicyHosts& hosts) {
    nlohmann::ordered_json out;
    out["input"] = line;
    const auto url = velquinor::url::try_parse(line, base);
    if (!url) {
        out["failure"] = true;
    } else {
        out["href"] = url->href();
        out["protocol"] = url->protocol();
        out["username"] = url->username();
        out["password"] = url->password();
        out["hostname"] = url->hostname();
        out["port"] = url->port();
        out["pathname"] = url->pathname();
        out["search"] = url->search();
        out["hash"] = url->hash();
        out["origin"] = url->origin();
    }
    // The hook judges what the engine reports, i.e. the resolved URL.
    const std::string reported = url ? url->href() : line;
    out["verdict"] =
        velquinor::window::verdict_name(velquinor::window::judge_navigation(reported, hosts).verdict);
    return out;
}

}  // namespace

#ifdef _WIN32
// The arguments as UTF-8: the C runtime's argv holds them in the ANSI code page.
std::vector<std::string> utf8_arguments() {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
        if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        arg.resize(std::strlen(arg.c_str()));
        out.push_back(std::move(arg));
    }
    if (wide) ::LocalFree(wide);
    return out;
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes in, bytes out: no line-ending translation on Windows either.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    const std::vector<std::string> arguments = utf8_arguments();
    std::vector<char*> pointers;
    for (const auto& a : arguments) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();
#endif
    std::optional<velquinor::url::Url> base;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--base") == 0 && i + 1 < argc) {
            base = velquinor::url::try_parse(argv[++i]);
            if (!base) {
                std::cerr << "velquinor-url: the base URL does not parse: " << argv[i] << "\n";
                return 2;
            }
        } else {
            std::cerr << "usage: velquinor-url [--base URL] < urls.txt\n"
                         "Reads one URL per line; writes one JSON object per line.\n";
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    const velquinor::window::PolicyHosts hosts{VELQUINOR_PORTAL_APP_HOST, VELQUINOR_PORTAL_ROOT_HOST};
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << describe(line, base ? &*base : nullptr, hosts)
                         .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n';
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}

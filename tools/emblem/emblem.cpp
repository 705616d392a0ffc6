// velquinor_emblem: places the emblem. Reads the one path of the emblem source,
// works out the transform that puts the centre of the figure's bounds at
// (32, 32) of a 64-unit canvas and makes it 52 units across, and writes
//   --path-out     the placed <path> element (the boot page's inline emblem)
//   --favicon-out  the favicon template with that element filled in
// so that the page, the favicon and the icons rendered from it show one figure.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include "result/result.hpp"

#include "path_bounds.hpp"

namespace {

constexpr double kCanvasCentre = 32;
constexpr double kFigureSize = 52;
constexpr std::string_view kPathMarker = "@VELQUINOR_EMBLEM_PATH@";

velquinor::Result<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return velquinor::fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

velquinor::Result<> write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return velquinor::fail("cannot write " + path);
    return {};
}

// A number in the fewest characters that keep four decimals.
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// The d attribute of the source's single <path> element.
velquinor::Result<std::string> path_data(const std::string& svg) {
    auto first = svg.find("<path");
    if (first == std::string::npos) return velquinor::fail("the emblem source has no <path> element");
    if (svg.find("<path", first + 1) != std::string::npos)
        return velquinor::fail("the emblem source must draw the mark with a single <path> element");
    std::string element = svg.substr(first, svg.find('>', first) - first);
    auto d = element.find(" d=\"");
    if (d == std::string::npos) return velquinor::fail("the emblem's <path> has no d=\"...\" attribute");
    d += 4;
    return element.substr(d, element.find('"', d) - d);
}

// The path element, placed by a transform worked out from the path's bounds.
velquinor::Result<std::string> placed_element(const std::string& d) {
    auto bounds = velquinor::tools::path_bounds(d);
    if (!bounds) return velquinor::Unexpected(bounds.error());
    double extent = std::max(bounds->width(), bounds->height());
    if (!(extent > 0)) return velquinor::fail("the emblem has no extent");
    double scale = kFigureSize / extent;
    double cx = (bounds->min_x + bounds->max_x) / 2;
    double cy = (bounds->min_y + bounds->max_y) / 2;
    return "<path fill=\"#ffffff\" transform=\"translate(" + number(kCanvasCentre) + " " +
           number(kCanvasCentre) + ") scale(" + number(scale) + ") translate(" + number(-cx) + " " +
           number(-cy) + ")\" d=\"" + d + "\"/>";
}

velquinor::Result<> run(std::map<std::string, std::string>& args) {
    auto source = read_file(args["--source"]);
    if (!source) return velquinor::Unexpected(source.error());
    auto d = path_data(*source);
    if (!d) return velquinor::Unexpected(d.error());
    auto element = placed_element(*d);
    if (!element) return velquinor::Unexpected(element.error());

    auto favicon = read_file(args["--favicon-template"]);
    if (!favicon) return velquinor::Unexpected(favicon.error());
    auto at = favicon->find(kPathMarker);
    if (at == std::string::npos)
        return velquinor::fail("the favicon template lacks " + std::string(kPathMarker));
    favicon->replace(at, kPathMarker.size(), *element);

    if (auto written = write_file(args["--path-out"], *element); !written) return written;
    return write_file(args["--favicon-out"], *favicon);
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* key : {"--source", "--favicon-template", "--path-out", "--favicon-out"}) {
        if (!args.contains(key)) {
            std::cerr << "usage: velquinor_emblem --source SVG --favicon-template SVG.IN --path-out FILE "
                         "--favicon-out FILE\n";
            return 2;
        }
    }
    if (auto done = run(args); !done) {
        std::cerr << "velquinor_emblem: " << done.error().text << "\n";
        return 1;
    }
    return 0;
}

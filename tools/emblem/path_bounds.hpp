// Bounds of SVG path data, for placing the emblem by its own geometry.
#pragma once

#include <string>
#include <string_view>
#include "result/result.hpp"

namespace velquinor::tools {

struct Bounds {
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    double width() const { return max_x - min_x; }
    double height() const { return max_y - min_y; }
};

// The exact bounding box of the shape that the path data draws (curve extremes
// included, control points excluded). Understands M L H V C S Q T Z in absolute
// and relative form; arcs are refused, so the emblem is drawn without them.
velquinor::Result<Bounds> path_bounds(std::string_view data);

}  // namespace velquinor::tools

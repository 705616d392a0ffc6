/*
 * Computes the tight bounding box of SVG path data in one pass, without drawing it. A tokenizer
 * hands out letters and numbers, and the main loop turns them into absolute points, carrying the
 * pen position, the subpath start and the last control points from one command to the next.
 * Straight segments add their end points to a box builder; curves also add the points where x or y
 * turns back. Quadratics are raised to cubics so that one routine finds the turning points. The
 * first error ends the pass with its offset.
 */
#include "path_bounds.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace velquinor::tools {
namespace {

struct Point {
    double x = 0, y = 0;
};

// A cursor over text it does not own, so the characters must outlive it. The reading methods skip
// whitespace and commas first, which makes "1,2" and "1 2" read alike.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    void skip_separators() {
        while (pos_ < text_.size() &&
               (std::isspace(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == ','))
            ++pos_;
    }
    bool at_end() {
        skip_separators();
        return pos_ >= text_.size();
    }
    // The next command letter, if one stands next.
    std::optional<char> command() {
        skip_separators();
        if (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_])))
            return text_[pos_++];
        return std::nullopt;
    }
    // Looks at one character only: a lone "-" passes here and fails later in number().
    bool number_follows() {
        skip_separators();
        if (pos_ >= text_.size()) return false;
        char c = text_[pos_];
        return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
    }
    std::optional<double> number() {
        skip_separators();
        double value = 0;
        const char* begin = text_.data() + pos_;
        // from_chars accepts a minus sign but no plus, so a plus is stepped over by hand.
        if (pos_ < text_.size() && text_[pos_] == '+') ++begin;
        auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), value);
        if (ec != std::errc{}) return std::nullopt;
        // Parsing stops at the first character that cannot continue the number, so "10-5" gives 10
        // and then -5. On failure the cursor stays at the number's start.
        pos_ = static_cast<std::size_t>(end - text_.data());
        return value;
    }
    std::size_t position() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The box stays empty until the first point, so a figure far from the origin is not stretched to
// include (0, 0).
class BoxBuilder {
public:
    void add(Point p) {
        if (!box_) {
            box_ = Bounds{p.x, p.y, p.x, p.y};
            return;
        }
        box_->min_x = std::min(box_->min_x, p.x);
        box_->min_y = std::min(box_->min_y, p.y);
        box_->max_x = std::max(box_->max_x, p.x);
        box_->max_y = std::max(box_->max_y, p.y);
    }
    std::optional<Bounds> result() const { return box_; }

private:
    std::optional<Bounds> box_;
};

Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t) {
    double u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

// Parameters in (0,1) where one coordinate of a cubic has a zero derivative.
std::vector<double> cubic_extremes(double p0, double p1, double p2, double p3) {
    // B'(t)/3 = a t^2 + b t + c
    double a = -p0 + 3 * p1 - 3 * p2 + p3;
    double b = 2 * (p0 - 2 * p1 + p2);
    double c = p1 - p0;
    std::vector<double> roots;
    constexpr double eps = 1e-12;
    // Without a square term the derivative is linear. For 0, 10, 10, 0: a = 0, b = -20, c = 10, so
    // t = 0.5, where the curve reaches 7.5 rather than 10.
    if (std::abs(a) < eps) {
        if (std::abs(b) > eps) roots.push_back(-c / b);
    } else {
        double disc = b * b - 4 * a * c;
        // A negative discriminant means this coordinate never turns back, so the end points alone
        // bound it.
        if (disc >= 0) {
            double s = std::sqrt(disc);
            roots.push_back((-b + s) / (2 * a));
            roots.push_back((-b - s) / (2 * a));
        }
    }
    std::erase_if(roots, [](double t) { return !(t > 0 && t < 1); });
    return roots;
}

// Adds the end point and the turning points but not p0: the caller must have put it in the box
// already. path_bounds does, since the pen always stands on a point added earlier.
void add_cubic(BoxBuilder& box, Point p0, Point p1, Point p2, Point p3) {
    box.add(p3);
    for (double t : cubic_extremes(p0.x, p1.x, p2.x, p3.x)) box.add(cubic_at(p0, p1, p2, p3, t));
    for (double t : cubic_extremes(p0.y, p1.y, p2.y, p3.y)) box.add(cubic_at(p0, p1, p2, p3, t));
}

// A quadratic is the cubic with control points two thirds of the way to its control.
void add_quadratic(BoxBuilder& box, Point p0, Point q, Point p2) {
    Point c1{p0.x + 2.0 / 3.0 * (q.x - p0.x), p0.y + 2.0 / 3.0 * (q.y - p0.y)};
    Point c2{p2.x + 2.0 / 3.0 * (q.x - p2.x), p2.y + 2.0 / 3.0 * (q.y - p2.y)};
    add_cubic(box, p0, c1, c2, p2);
}

}  // namespace

velquinor::Result<Bounds> path_bounds(std::string_view data) {
    Tokens tokens(data);
    BoxBuilder box;
    Point current, start;
    Point last_cubic_control, last_quad_control;
    char previous = 0;
    char command = 0;  // the command in force; 0 before the first and after a closepath

    auto fail_at = [&](std::string what) {
        return velquinor::fail("path data, at offset " + std::to_string(tokens.position()) + ": " + what);
    };

    while (!tokens.at_end()) {
        // A letter replaces the command in force; a number repeats it, so "L1 1 2 2" draws two
        // lines. After a closepath there is nothing to repeat, and a number is an error.
        if (auto c = tokens.command()) {
            if (previous == 0 && *c != 'M' && *c != 'm') return fail_at("path data must start with a moveto");
            command = *c;
        } else if (command == 0 || !tokens.number_follows()) {
            return fail_at("expected a command");
        }
        // Numbers after a moveto without a new letter are implicit linetos.
        char cmd = command;
        bool relative = std::islower(static_cast<unsigned char>(cmd));
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));

        if (upper == 'Z') {
            // The pen returns to the subpath start, so in "M10 10 l5 0 z l0 5" the last line ends
            // at (10, 15). That start is already in the box.
            current = start;
            previous = 'Z';
            command = 0;
            continue;
        }

        constexpr std::string_view known = "MLHVCSQT";
        if (known.find(upper) == std::string_view::npos)
            return fail_at(std::string("unsupported command '") + cmd + "'");

        std::size_t arity = upper == 'H' || upper == 'V'   ? 1
                            : upper == 'C'                 ? 6
                            : upper == 'S' || upper == 'Q' ? 4
                                                           : 2;
        std::array<double, 6> v{};
        for (std::size_t i = 0; i < arity; ++i) {
            auto n = tokens.number();
            if (!n) return fail_at(std::string("missing number for '") + cmd + "'");
            v[i] = *n;
        }
        // Absolute commands use a zero base, so the cases below share one formula for both forms.
        Point base = relative ? current : Point{};
        auto pt = [&](std::size_t i) { return Point{base.x + v[i], base.y + v[i + 1]}; };

        switch (upper) {
            case 'M':
                current = start = pt(0);
                box.add(current);
                // Changes only the command for the next round; cmd still holds the moveto. "m1 1 2
                // 2" therefore ends at (3, 3).
                command = relative ? 'l' : 'L';
                break;
            case 'L':
                current = pt(0);
                box.add(current);
                break;
            case 'H':
                current.x = base.x + v[0];
                box.add(current);
                break;
            case 'V':
                current.y = base.y + v[0];
                box.add(current);
                break;
            case 'C': {
                Point c1 = pt(0), c2 = pt(2), end = pt(4);
                add_cubic(box, current, c1, c2, end);
                last_cubic_control = c2;
                current = end;
                break;
            }
            case 'S': {
                // The first control point mirrors the previous cubic's second one through the pen:
                // pen (10, 0) and control (8, 3) give (12, -3). After any other command it is the
                // pen position itself.
                Point c1 = (previous == 'C' || previous == 'S') ? Point{2 * current.x - last_cubic_control.x,
                                                                        2 * current.y - last_cubic_control.y}
                                                                : current;
                Point c2 = pt(0), end = pt(2);
                add_cubic(box, current, c1, c2, end);
                last_cubic_control = c2;
                current = end;
                break;
            }
            case 'Q': {
                Point q = pt(0), end = pt(2);
                add_quadratic(box, current, q, end);
                last_quad_control = q;
                current = end;
                break;
            }
            case 'T': {
                Point q = (previous == 'Q' || previous == 'T') ? Point{2 * current.x - last_quad_control.x,
                                                                       2 * current.y - last_quad_control.y}
                                                               : current;
                Point end = pt(0);
                add_quadratic(box, current, q, end);
                // The derived control is kept too, so a run of T commands goes on mirroring.
                last_quad_control = q;
                current = end;
                break;
            }
        }
        // Set last because S and T need the preceding command, and in upper case so that their
        // tests cover relative forms.
        previous = upper;
    }
    auto result = box.result();
    // Reached only for empty or separator-only data; a lone moveto succeeds with a box of zero
    // size.
    if (!result) return velquinor::fail(std::string("path data draws nothing"));
    return *result;
}

}  // namespace velquinor::tools

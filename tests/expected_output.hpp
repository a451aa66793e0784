// The lines p8 may print. The root oracle test derives these texts from the exact roots; the
// end-to-end test accepts exactly these bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace p8_test {

// One root as "%.30f" renders it. A C library may expand the binary64 value exactly, or give
// 17 correctly rounded significant digits and pad with zeros; both are correct renderings.
struct Rendering {
    std::string_view exact;
    std::string_view seventeen_digits;
};

inline constexpr Rendering larger_root_text{
    "1899.999473684064696499262936413288",
    "1899.999473684064700000000000000000",
};

inline constexpr Rendering smaller_root_text{
    "0.000526315935267612452531926781",
    "0.000526315935267612450000000000",
};

// The whole output for a text stream that ends lines with line_end: the larger root, a line end,
// the smaller root, and nothing after it. One entry for each rendering.
inline std::vector<std::string> accepted_outputs(std::string_view line_end)
{
    auto output = [&](std::string_view larger, std::string_view smaller) {
        return std::string(larger).append(line_end).append(smaller);
    };
    return {
        output(larger_root_text.exact, smaller_root_text.exact),
        output(larger_root_text.seventeen_digits, smaller_root_text.seventeen_digits),
    };
}

}  // namespace p8_test

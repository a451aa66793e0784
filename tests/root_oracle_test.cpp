// Proves, with GMP's exact integers and rationals and no floating-point arithmetic at all, that
// the texts the end-to-end test accepts are the 30-place renderings of the binary64 numbers
// nearest to the exact roots of t^2 - 1900t + 1 = 0, and that the one division p8 makes lands on
// the nearest smaller root where the subtraction form does not.

#include "expected_output.hpp"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ios>
#include <sstream>
#include <string>
#include <string_view>

namespace p8_test {
namespace {

using Bits = std::uint64_t;

constexpr Bits significand_bits = 52;
constexpr Bits infinity_bits = 0x7FF0000000000000;

std::string hex(Bits bits)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << bits;
    return text.str();
}

// The exact value of a non-negative binary64 bit pattern. Infinity's pattern gives 2^1024, the
// first value past the largest finite one, which is where rounding to infinity starts.
mpq_class exact_value(Bits bits)
{
    const Bits exponent_field = bits >> significand_bits;
    const Bits fraction = bits & ((Bits{1} << significand_bits) - 1);
    const bool subnormal = exponent_field == 0;
    const mpz_class significand = (mpz_class(subnormal ? 0U : 1U) << significand_bits) | mpz_class(fraction);
    const long exponent = (subnormal ? 1L : static_cast<long>(exponent_field)) - 1075L;  // 1023 bias + 52 places
    mpq_class value(significand);
    if (exponent >= 0) {
        value <<= static_cast<unsigned long>(exponent);
    } else {
        value >>= static_cast<unsigned long>(-exponent);
    }
    return value;
}

// Where x lies against the value sought: negative below it, zero on it, positive above it.
using CompareWithTarget = std::function<int(const mpq_class& x)>;

// The binary64 number nearest to a positive value, ties to even, as a correctly rounded
// operation in the default rounding mode gives it. Non-negative binary64 numbers order like their
// bit patterns, so a binary search finds the two that bracket the value, and the midpoint between
// them decides.
Bits nearest_binary64(const CompareWithTarget& compare)
{
    Bits below = 0;  // value at or below the target
    Bits above = infinity_bits;
    while (above - below > 1) {
        const Bits middle = below + (above - below) / 2;
        (compare(exact_value(middle)) <= 0 ? below : above) = middle;
    }
    if (compare(exact_value(below)) == 0) {
        return below;
    }
    const int midpoint = compare((exact_value(below) + exact_value(above)) / 2);
    if (midpoint == 0) {
        return (below & 1U) == 0 ? below : above;
    }
    return midpoint < 0 ? above : below;
}

CompareWithTarget rational(const mpq_class& target)
{
    return [target](const mpq_class& x) { return cmp(x, target); };
}

CompareWithTarget square_root_of(const mpz_class& radicand)
{
    return [radicand](const mpq_class& x) { return sgn(mpq_class(x * x) - radicand); };
}

// f(t) = t^2 - 1900t + 1 is positive outside its roots and negative between them; the vertex at
// 950 separates them.
int sign_of_quadratic(const mpq_class& t)
{
    return sgn(mpq_class(t * t - 1900 * t + 1));
}

const CompareWithTarget larger_root = [](const mpq_class& x) { return x < 950 ? -1 : sign_of_quadratic(x); };
const CompareWithTarget smaller_root = [](const mpq_class& x) { return x > 950 ? 1 : -sign_of_quadratic(x); };

mpz_class power_of_ten(unsigned long exponent)
{
    mpz_class power;
    mpz_ui_pow_ui(power.get_mpz_t(), 10, exponent);
    return power;
}

mpq_class power_of_ten(long exponent)
{
    return exponent >= 0 ? mpq_class(power_of_ten(static_cast<unsigned long>(exponent)))
                         : mpq_class(1, power_of_ten(static_cast<unsigned long>(-exponent)));
}

mpz_class round_half_even(const mpq_class& non_negative)
{
    mpz_class whole = non_negative.get_num() / non_negative.get_den();
    const int half = cmp(mpq_class(non_negative - whole), mpq_class(1, 2));
    if (half > 0 || (half == 0 && mpz_odd_p(whole.get_mpz_t()) != 0)) {
        ++whole;
    }
    return whole;
}

constexpr unsigned long places = 30;

// "%.30f" of a library that expands binary64 values exactly.
std::string fixed_30_places(const mpq_class& value)
{
    const std::string digits = mpz_class(round_half_even(value * power_of_ten(places))).get_str();
    const std::string padded = std::string(digits.size() <= places ? places + 1 - digits.size() : 0, '0') + digits;
    const std::size_t point = padded.size() - places;
    return padded.substr(0, point) + "." + padded.substr(point);
}

// "%.30f" of a library that gives 17 correctly rounded significant digits and pads with zeros.
std::string fixed_30_places_from_17_significant_digits(const mpq_class& value)
{
    long leading = 0;  // the power of ten of the leading digit
    while (value >= power_of_ten(leading + 1)) {
        ++leading;
    }
    while (value < power_of_ten(leading)) {
        --leading;
    }
    const long last = leading - 16;  // the power of ten of the 17th digit
    const mpq_class rounded = round_half_even(value / power_of_ten(last)) * power_of_ten(last);
    return fixed_30_places(rounded);
}

// The position, counted from 1 at the first non-zero digit, where two renderings first differ.
std::size_t first_differing_significant_digit(std::string_view a, std::string_view b)
{
    std::size_t significant = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool digit = a[i] != '.';
        if (digit && (significant > 0 || a[i] != '0' || b[i] != '0')) {
            ++significant;
        }
        if (a[i] != b[i]) {
            return significant;
        }
    }
    return 0;
}

struct Value {
    std::string name;
    CompareWithTarget compare;
    Bits nearest;
    Rendering text;
};

void PrintTo(const Value& value, std::ostream* out)
{
    *out << value.name;
}

class NearestBinary64 : public testing::TestWithParam<Value> {};

TEST_P(NearestBinary64, RendersAsExpected)
{
    const Value& row = GetParam();
    const Bits nearest = nearest_binary64(row.compare);
    EXPECT_EQ(hex(nearest), hex(row.nearest)) << row.name;

    const mpq_class value = exact_value(nearest);
    EXPECT_EQ(fixed_30_places(value), row.text.exact) << row.name;
    EXPECT_EQ(fixed_30_places_from_17_significant_digits(value), row.text.seventeen_digits) << row.name;
}

const mpq_class one_ulp_past_one = 1 + mpq_class(1, mpz_class(1) << 52);

// The roots, whose texts the end-to-end test accepts, and then known values that pin down the
// oracle itself: rounding up, rounding down and both ways a tie goes to even.
INSTANTIATE_TEST_SUITE_P(
    Values, NearestBinary64,
    testing::Values(Value{"larger_root", larger_root, 0x409DAFFF76078915, larger_root_text},
                    Value{"smaller_root", smaller_root, 0x3F413F0EDD5AF2FD, smaller_root_text},
                    Value{"one_tenth_rounds_up",
                          rational(mpq_class(1, 10)),
                          0x3FB999999999999A,
                          {"0.100000000000000005551115123126", "0.100000000000000010000000000000"}},
                    Value{"square_root_of_two_rounds_up",
                          square_root_of(2),
                          0x3FF6A09E667F3BCD,
                          {"1.414213562373095145474621858739", "1.414213562373095100000000000000"}},
                    Value{"tie_rounds_down_to_even",
                          rational((1 + one_ulp_past_one) / 2),
                          0x3FF0000000000000,
                          {"1.000000000000000000000000000000", "1.000000000000000000000000000000"}},
                    Value{"tie_rounds_up_to_even",
                          rational((3 * one_ulp_past_one - 1) / 2),
                          0x3FF0000000000002,
                          {"1.000000000000000444089209850063", "1.000000000000000400000000000000"}}),
    [](const testing::TestParamInfo<Value>& row_info) { return row_info.param.name; });

TEST(SmallerRoot, OneDivisionOfOneByTheLargerRootGivesTheNearest)
{
    const Bits quotient = nearest_binary64(rational(1 / exact_value(nearest_binary64(larger_root))));
    EXPECT_EQ(hex(quotient), hex(nearest_binary64(smaller_root)));
}

TEST(SmallerRoot, SubtractionFormCancelsFromTheTenthSignificantDigit)
{
    // (1900 - sqrt(1900^2 - 4)) / 2 in binary64: a correctly rounded square root, then a subtraction
    // and a halving, each rounded.
    const mpq_class root_of_discriminant = exact_value(nearest_binary64(square_root_of(1900 * 1900 - 4)));
    const mpq_class difference = exact_value(nearest_binary64(rational(1900 - root_of_discriminant)));
    const Bits subtraction_form = nearest_binary64(rational(difference / 2));
    EXPECT_EQ(hex(subtraction_form), "0x3F413F0EDD600000");

    const std::string subtraction_text = fixed_30_places(exact_value(subtraction_form));
    EXPECT_EQ(subtraction_text, "0.000526315935303500737063586712");
    EXPECT_EQ(first_differing_significant_digit(subtraction_text, smaller_root_text.exact), 10U);
    EXPECT_EQ(first_differing_significant_digit(subtraction_text, smaller_root_text.seventeen_digits), 10U);
}

}  // namespace
}  // namespace p8_test

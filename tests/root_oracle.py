#!/usr/bin/env python3
"""The texts p8 may print, derived from the exact roots of t^2 - 1900t + 1 = 0 with integers and
rationals alone, and the tests that prove the derivation.

No floating-point arithmetic is used: a binary64 number is its bit pattern, whose exact value is a
Fraction, and the number nearest to a value is found by comparing such exact values with it. The
roots are never written down: they are located by the sign of the quadratic itself.

Imported, it gives accepted_outputs(line_end), the outputs the launch table accepts. Run, it tests
itself: `root_oracle.py --list` names its cases, `root_oracle.py CASE` runs one, and
`root_oracle.py` with no argument runs them all.
"""

import sys
import unittest
from fractions import Fraction

SIGNIFICAND_BITS = 52
INFINITY_BITS = 0x7FF0000000000000
PLACES = 30


def exact_value(bits):
    """The exact value of a non-negative binary64 bit pattern. Infinity's pattern gives 2^1024, the
    first value past the largest finite one, which is where rounding to infinity starts."""
    exponent_field = bits >> SIGNIFICAND_BITS
    fraction = bits & ((1 << SIGNIFICAND_BITS) - 1)
    if exponent_field == 0:  # subnormal: no implicit leading bit, the smallest exponent
        significand, exponent = fraction, 1 - 1075
    else:
        significand, exponent = (1 << SIGNIFICAND_BITS) | fraction, exponent_field - 1075
    return significand * Fraction(2) ** exponent  # 1075: the bias, 1023, and the 52 fraction bits


def nearest_binary64(compare):
    """The binary64 number nearest to a positive value, ties to even, as a correctly rounded
    operation in the default rounding mode gives it. compare(x) tells where the exact x lies
    against the value: negative below it, zero on it, positive above it. Non-negative binary64
    numbers order as their bit patterns do, so a binary search finds the two that bracket the
    value, and the midpoint between them decides."""
    below, above = 0, INFINITY_BITS  # below: at or under the value; above: over it
    while above - below > 1:
        middle = (below + above) // 2
        if compare(exact_value(middle)) <= 0:
            below = middle
        else:
            above = middle
    if compare(exact_value(below)) == 0:
        return below
    midpoint = compare((exact_value(below) + exact_value(above)) / 2)
    if midpoint == 0:
        return below if below % 2 == 0 else above
    return above if midpoint < 0 else below


def sign(x):
    return (x > 0) - (x < 0)


def rational(value):
    return lambda x: sign(x - value)


def square_root_of(radicand):
    return lambda x: sign(x * x - radicand)


def quadratic(t):
    """t^2 - 1900t + 1: positive outside the roots, negative between them, its vertex at 950."""
    return t * t - 1900 * t + 1


def larger_root(x):
    return -1 if x < 950 else sign(quadratic(x))


def smaller_root(x):
    return 1 if x > 950 else -sign(quadratic(x))


def fixed(value, places=PLACES):
    """ "%.30f" of a C library that expands binary64 values exactly: the value rounded to 30 places,
    ties to even."""
    digits = str(round(value * 10**places)).rjust(places + 1, "0")
    return f"{digits[:-places]}.{digits[-places:]}"


def fixed_from_17_significant_digits(value):
    """ "%.30f" of a C library that gives 17 correctly rounded significant digits and pads them with
    zeros."""
    leading = 0  # the power of ten of the leading digit
    while value >= Fraction(10) ** (leading + 1):
        leading += 1
    while value < Fraction(10) ** leading:
        leading -= 1
    unit = Fraction(10) ** (leading - 16)  # the place of the 17th digit
    return fixed(round(value / unit) * unit)


def renderings(bits):
    """Both correct renderings of a binary64 number: exactly expanded, and 17 digits then zeros."""
    value = exact_value(bits)
    return fixed(value), fixed_from_17_significant_digits(value)


def roots():
    """The bit patterns of the binary64 numbers nearest to the larger and the smaller root."""
    return nearest_binary64(larger_root), nearest_binary64(smaller_root)


def accepted_outputs(line_end):
    """What p8 may print where text streams end lines with line_end: the larger root, a line end,
    the smaller root and nothing after it, both rendered by the same C library."""
    larger, smaller = (renderings(bits) for bits in roots())
    return [f"{a}{line_end}{b}".encode() for a, b in zip(larger, smaller)]


def first_differing_significant_digit(a, b):
    """The position, counting from 1 at the first non-zero digit, where two renderings differ."""
    significant = 0
    for x, y in zip(a, b):
        if x != "." and (significant or x != "0" or y != "0"):
            significant += 1
        if x != y:
            return significant
    return 0


ONE_ULP_PAST_ONE = 1 + Fraction(1, 2**52)


class NearestBinary64(unittest.TestCase):
    # (value sought, its nearest binary64 bits, the exact decimal value of those bits): the two
    # roots, then known values that pin down the oracle itself: rounding up, rounding down and both
    # ways a tie goes to even.
    CASES = {
        "larger_root": (
            larger_root,
            0x409DAFFF76078915,
            "1899.999473684064696499262936413288116455078125",
        ),
        "smaller_root": (
            smaller_root,
            0x3F413F0EDD5AF2FD,
            "0.000526315935267612452531926781063020825968123972415924072265625",
        ),
        "one_tenth_rounds_up": (
            rational(Fraction(1, 10)),
            0x3FB999999999999A,
            "0.1000000000000000055511151231257827021181583404541015625",
        ),
        "one_third_rounds_down": (
            rational(Fraction(1, 3)),
            0x3FD5555555555555,
            "0.333333333333333314829616256247390992939472198486328125",
        ),
        "square_root_of_two_rounds_up": (
            square_root_of(2),
            0x3FF6A09E667F3BCD,
            "1.4142135623730951454746218587388284504413604736328125",
        ),
        "tie_rounds_down_to_even": (
            rational((1 + ONE_ULP_PAST_ONE) / 2),
            0x3FF0000000000000,
            "1",
        ),
        "tie_rounds_up_to_even": (
            rational((3 * ONE_ULP_PAST_ONE - 1) / 2),
            0x3FF0000000000002,
            "1.000000000000000444089209850062616169452667236328125",
        ),
    }

    def check(self, name):
        compare, bits, decimal = self.CASES[name]
        self.assertEqual(hex(nearest_binary64(compare)), hex(bits))
        self.assertEqual(exact_value(bits), Fraction(decimal))


for _name in NearestBinary64.CASES:
    setattr(NearestBinary64, f"test_{_name}", lambda self, name=_name: self.check(name))


class Renderings(unittest.TestCase):
    def test_thirty_places_round_half_even(self):
        for value, text in [
            (Fraction(1, 10**31) * 5, "0.000000000000000000000000000000"),
            (Fraction(1, 10**31) * 15, "0.000000000000000000000000000002"),
            (Fraction(1, 10**31) * 51, "0.000000000000000000000000000005"),
            (Fraction(1899), "1899.000000000000000000000000000000"),
        ]:
            with self.subTest(value=value):
                self.assertEqual(fixed(value), text)

    def test_seventeen_digits_then_zeros(self):
        for value, text in [
            (exact_value(0x3FB999999999999A), "0.100000000000000010000000000000"),
            (exact_value(0x3FF6A09E667F3BCD), "1.414213562373095100000000000000"),
            (exact_value(0x3FF0000000000002), "1.000000000000000400000000000000"),
            (Fraction(123456789012345675, 10**17), "1.234567890123456800000000000000"),
        ]:
            with self.subTest(value=value):
                self.assertEqual(fixed_from_17_significant_digits(value), text)

    def test_roots_have_the_shape_of_the_output(self):
        for larger, smaller in zip(*(renderings(bits) for bits in roots())):
            self.assertRegex(larger, r"^1899\.[0-9]{30}$")
            self.assertRegex(smaller, r"^0\.000526[0-9]{24}$")
        # The two renderings agree in their first 16 significant digits and may differ after them.
        for exact, seventeen in (renderings(bits) for bits in roots()):
            self.assertGreater(first_differing_significant_digit(exact, seventeen), 16)


class SmallerRoot(unittest.TestCase):
    def test_one_division_of_one_by_the_larger_root_gives_the_nearest(self):
        larger, smaller = roots()
        self.assertEqual(hex(nearest_binary64(rational(1 / exact_value(larger)))), hex(smaller))

    def test_the_two_roots_add_up_to_1900_in_binary64(self):
        larger, smaller = roots()
        total = nearest_binary64(rational(exact_value(larger) + exact_value(smaller)))
        self.assertEqual(exact_value(total), 1900)

    def test_subtraction_form_cancels_from_the_tenth_significant_digit(self):
        # (1900 - sqrt(1900^2 - 4)) / 2 in binary64: a correctly rounded square root, then a
        # subtraction and a halving, each rounded.
        root = exact_value(nearest_binary64(square_root_of(1900 * 1900 - 4)))
        difference = exact_value(nearest_binary64(rational(1900 - root)))
        subtraction_form = nearest_binary64(rational(difference / 2))
        self.assertEqual(hex(subtraction_form), "0x3f413f0edd600000")
        text = fixed(exact_value(subtraction_form))
        self.assertEqual(text, "0.000526315935303500737063586712")
        for smaller in renderings(roots()[1]):
            self.assertEqual(first_differing_significant_digit(text, smaller), 10)


def cases():
    """Every test case, as Class.test_name."""
    loader = unittest.TestLoader()
    return [
        f"{test_class.__name__}.{name}"
        for test_class in (NearestBinary64, Renderings, SmallerRoot)
        for name in loader.getTestCaseNames(test_class)
    ]


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(cases()))
        sys.exit(0)
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)

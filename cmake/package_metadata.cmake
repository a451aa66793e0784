# What every package of p8 says of it, in whatever form its format takes them: the maintainer, a
# one-line summary (lower case first, as Debian writes it) and a description of a few lines.
set(P8_MAINTAINER "the p8 authors <maintainers@users.noreply.c-seed-5c288d26.example>")
set(P8_SUMMARY "print the two roots of t^2 - 1900t + 1 = 0 to 30 decimal places")
set(P8_DESCRIPTION [[
p8 prints the two roots of the quadratic equation t^2 - 1900t + 1 = 0, each
the nearest IEEE 754 binary64 number, in fixed-point notation with 30 digits
after the decimal point. The smaller root is the reciprocal of the larger, one
correctly rounded division, because the textbook subtraction form cancels and
is wrong from the 10th significant digit on.]])

/*
 * Table-driven tests of the vx::web converters, each a function from text to an ordered_json value
 * that throws vx::ValueError on bad input. The parameterized Converts test runs each Row. A null
 * expected value means the call must throw, a floating expected value is compared with
 * EXPECT_DOUBLE_EQ, and any other value must match exactly. A separate test covers infinity and
 * not-a-number, since the table's float comparison cannot accept a NaN.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.hpp"
#include "device/web/converters.hpp"

using nlohmann::ordered_json;

namespace {

// A table row holds the converter, its name for failure messages, the input text and the expected
// JSON.
struct Row {
    vx::web::Converter convert;
    const char* name;
    const char* text;
    ordered_json expected;  // null: a value failure
};

class Converts : public ::testing::TestWithParam<Row> {};

TEST_P(Converts, AsListed) {
    const Row& row = GetParam();
    // Because null means "must throw", no row can expect a converter to return a JSON null.
    if (row.expected.is_null()) {
        EXPECT_THROW(row.convert(row.text), vx::ValueError) << row.name << "('" << row.text << "')";
    } else if (row.expected.is_number_float()) {
        EXPECT_DOUBLE_EQ(row.convert(row.text).get<double>(), row.expected.get<double>())
            << row.name << "('" << row.text << "')";
    } else {
        EXPECT_EQ(row.convert(row.text), row.expected) << row.name << "('" << row.text << "')";
    }
}

// A default-constructed ordered_json is null, which AsListed reads as a required ValueError.
const ordered_json fails;  // null

// text_to_int allows surrounding blanks, a sign and leading zeros, but rejects a decimal point,
// hex, an inner blank or a value outside 64 bits; INT64_MIN is the lower edge. float_divN parses a
// decimal with an optional exponent and divides, so "+2.5E-1" is 0.25 and 0.25/1000 gives 0.00025.
// up_to_int is 1 only for exact "up". strsplit_to_int_array rejects empty parts.
// strint_to_int_array<4> lists bits least significant first, padded to four: 5 is 101 and gives
// {1,0,1,0}, 16 needs five entries, and -5 gives the same as 5.
INSTANTIATE_TEST_SUITE_P(
    Table, Converts,
    ::testing::Values(
        Row{vx::web::text_to_int, "text_to_int", "42", 42},
        Row{vx::web::text_to_int, "text_to_int", " -7\n", -7},
        Row{vx::web::text_to_int, "text_to_int", "+3", 3}, Row{vx::web::text_to_int, "text_to_int", "007", 7},
        Row{vx::web::text_to_int, "text_to_int", "1.0", fails},
        Row{vx::web::text_to_int, "text_to_int", "", fails},
        Row{vx::web::text_to_int, "text_to_int", "-", fails},
        Row{vx::web::text_to_int, "text_to_int", "1 2", fails},
        Row{vx::web::text_to_int, "text_to_int", "0x10", fails},
        Row{vx::web::text_to_int, "text_to_int", "one", fails},
        Row{vx::web::text_to_int, "text_to_int", "99999999999999999999", fails},
        Row{vx::web::text_to_int, "text_to_int", "-9223372036854775808", INT64_MIN},
        Row{vx::web::text_as_is, "text_as_is", " as is ", " as is "},
        Row{vx::web::text_as_is, "text_as_is", "", ""}, Row{vx::web::float_div10, "float_div10", "215", 21.5},
        Row{vx::web::float_div10, "float_div10", " -1270 ", -127.0},
        Row{vx::web::float_div100, "float_div100", "234", 2.34},
        Row{vx::web::float_div100, "float_div100", "1e2", 1.0},
        Row{vx::web::float_div100, "float_div100", ".5", 0.005},
        Row{vx::web::float_div100, "float_div100", "5.", 0.05},
        Row{vx::web::float_div1000, "float_div1000", "123", 0.123},
        Row{vx::web::float_div1000, "float_div1000", "+2.5E-1", 0.00025},
        Row{vx::web::float_div10, "float_div10", "abc", fails},
        Row{vx::web::float_div10, "float_div10", "", fails},
        Row{vx::web::float_div10, "float_div10", "1e", fails},
        Row{vx::web::float_div10, "float_div10", ".", fails},
        Row{vx::web::float_div10, "float_div10", "1,5", fails},
        Row{vx::web::float_div10, "float_div10", "0x1p3", fails},
        Row{vx::web::float_div10, "float_div10", "nan(1)", fails},
        Row{vx::web::up_to_int, "up_to_int", "up", 1}, Row{vx::web::up_to_int, "up_to_int", "UP", 0},
        Row{vx::web::up_to_int, "up_to_int", " up", 0}, Row{vx::web::up_to_int, "up_to_int", "dn", 0},
        Row{vx::web::strsplit_to_int_array, "strsplit_to_int_array", "1*0*3", ordered_json({1, 0, 3})},
        Row{vx::web::strsplit_to_int_array, "strsplit_to_int_array", "12", ordered_json({12})},
        Row{vx::web::strsplit_to_int_array, "strsplit_to_int_array", "", fails},
        Row{vx::web::strsplit_to_int_array, "strsplit_to_int_array", "1**3", fails},
        Row{vx::web::strsplit_to_int_array, "strsplit_to_int_array", "*1", fails},
        Row{vx::web::strsplit_to_int_array, "strsplit_to_int_array", "1*", fails},
        Row{vx::web::strsplit_to_int_array, "strsplit_to_int_array", "1*x", fails},
        Row{vx::web::minor_to_hw2, "minor_to_hw2", "5", "2.5"},
        Row{vx::web::minor_to_hw2, "minor_to_hw2", "0", "2.0"},
        Row{vx::web::strint_to_int_array<4>, "strint_to_int_array<4>", "5", ordered_json({1, 0, 1, 0})},
        Row{vx::web::strint_to_int_array<4>, "strint_to_int_array<4>", "0", ordered_json({0, 0, 0, 0})},
        Row{vx::web::strint_to_int_array<4>, "strint_to_int_array<4>", "15", ordered_json({1, 1, 1, 1})},
        Row{vx::web::strint_to_int_array<4>, "strint_to_int_array<4>", "16", ordered_json({0, 0, 0, 0, 1})},
        Row{vx::web::strint_to_int_array<4>, "strint_to_int_array<4>", "-5", ordered_json({1, 0, 1, 0})},
        Row{vx::web::strint_to_int_array<4>, "strint_to_int_array<4>", "1.0", fails}));

// "inf", "Infinity" and "NaN" are accepted in any case with blanks around them. 1e400 overflows to
// infinity and 1e-400 underflows to zero rather than failing, whereas the table refuses "nan(1)".
TEST(FloatConverters, ReadInfinityAndNotANumber) {
    EXPECT_EQ(vx::web::float_div10("inf").get<double>(), INFINITY);
    EXPECT_EQ(vx::web::float_div10(" -Infinity ").get<double>(), -INFINITY);
    EXPECT_TRUE(std::isnan(vx::web::float_div100("NaN").get<double>()));
    EXPECT_EQ(vx::web::float_div10("1e400").get<double>(), INFINITY);
    EXPECT_EQ(vx::web::float_div10("1e-400").get<double>(), 0.0);
}

}  // namespace

#include "common/args.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NumericRule, Table) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"79", 79},
      {"+79", 79},
      {"   79", 79},
      {"\t\n79", 79},
      {"79x", 79},
      {"-1", -1},
      {"-3600", -3600},
      {"x79", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" + 5", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},  // only the low 32 bits are kept
      {"4294967375", 79},
      {"0012", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, common::parse_number(c.text)) << c.text;
  EXPECT_EQ(4294967295U, static_cast<std::uint32_t>(*common::parse_number("-1")));
}

TEST(ArgumentLength, LimitIsInclusive) {
  EXPECT_FALSE(common::argument_too_long(std::string(79, 'a'), 79));
  EXPECT_TRUE(common::argument_too_long(std::string(80, 'a'), 79));
  EXPECT_FALSE(common::argument_too_long(std::string(259, 'a'), 259));
  EXPECT_TRUE(common::argument_too_long(std::string(260, 'a'), 259));
}

}  // namespace

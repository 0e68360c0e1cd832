/*
 * Tests the text helpers against tables of inputs and expected results: strict UTF-8 checking and
 * decoding, removal of invalid UTF-8, reading a number from the start of a string with clamping,
 * truncating a double to 32 bits, and turning a string into a truth value. One test calls iconv
 * directly to pin down its return value, errno and unread input for two invalid inputs. Each table
 * loop prints the failing input, so a broken case can be found among the rest.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/text/clean_utf8.h"
#include "platform/text/leading_number.h"
#include "platform/text/truth_value.h"
#include "platform/text/utf8.h"
#include "support/captured_log.h"

namespace tvq::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The characters are copied unchanged into unsigned bytes, so an escape such as \xFF becomes the
// byte 0xFF that the functions under test see.
Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Utf8, ValidityFollowsTheStrictDefinition) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xFF", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
  };
  for (const auto& [text, valid] : cases) {
    // Both checks must agree on every case: decodeUtf8 yields a value exactly when isValidUtf8
    // accepts the bytes.
    EXPECT_EQ(isValidUtf8(toBytes(text)), valid) << ::testing::PrintToString(text);
    EXPECT_EQ(decodeUtf8(toBytes(text)).has_value(), valid);
  }
}

// What glibc's converter reports with //IGNORE, which cleanUTF8 relies on: it
// drops what it cannot convert, converts the rest and still returns -1 with
// EILSEQ; at an incomplete sequence at the end it stops with EINVAL.
TEST(GlibcIconv, IgnoreReportsFailureAfterConvertingEverything) {
  struct Outcome {
    std::size_t result;
    int error;
    std::size_t inputLeft;
    std::string output;
  };
  const auto convert = [](std::string input) {
    iconv_t converter = iconv_open("UTF-8//IGNORE", "UTF-8");
    // Converting UTF-8 to UTF-8 with //IGNORE only drops bytes, so an output buffer the size of
    // the input always has room.
    std::string output(input.size(), '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t inLeft = input.size();
    std::size_t outLeft = output.size();
    // Cleared first so that the value read afterwards comes from this iconv call alone.
    errno = 0;
    const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    // Saved before iconv_close, which is free to change errno.
    const int error = errno;
    iconv_close(converter);
    // outLeft counts unused bytes at the end; for the five input bytes "ab\xFF" "cd", four are
    // written, outLeft is 1 and the output becomes "abcd".
    output.resize(output.size() - outLeft);
    return Outcome{result, error, inLeft, output};
  };
  // The literal is split so that "cd" is not read as further hex digits of the \xFF escape.
  const Outcome stray = convert(
      "ab\xFF"
      "cd");
  EXPECT_EQ(stray.result, static_cast<std::size_t>(-1));
  EXPECT_EQ(stray.error, EILSEQ);
  EXPECT_EQ(stray.inputLeft, 0u);
  EXPECT_EQ(stray.output, "abcd");

  // E2 82 starts a three-byte sequence whose last byte is missing, so the converter stops there
  // with both bytes unread.
  const Outcome cutShort = convert("ab\xE2\x82");
  EXPECT_EQ(cutShort.result, static_cast<std::size_t>(-1));
  EXPECT_EQ(cutShort.error, EINVAL);
  EXPECT_EQ(cutShort.inputLeft, 2u);
  EXPECT_EQ(cutShort.output, "ab");
}

// The documented behaviour on top of it with //IGNORE: it drops what it cannot
// convert yet reports a failure, and it stops at an incomplete sequence at the end.
TEST(CleanUtf8, RemovesEveryInvalidSequenceAndKeepsTheRest) {
  // An incomplete sequence is dropped in the middle ("a\xE2\x82z" gives "az") as well as at the
  // end; overlong forms, surrogates and values above U+10FFFF are removed whole, and a run of lone
  // continuation bytes leaves nothing.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"ab\xFF"
       "cd",
       "abcd"},
      {"ab\xE2\x82", "ab"},
      {"a\xFF"
       "b\xE2\x82",
       "ab"},
      {"a\xE2\x82z", "az"},
      {"a\xED\xA0\x80z", "az"},
      {"a\xC0\xAFz", "az"},
      {"a\xF4\x90\x80\x80z", "az"},
      {"\x80\x80\x80", ""},
  };
  // Captured so the test can check that no input here, the invalid ones included, makes cleanUTF8
  // write a log line.
  test::CapturedLog log;
  for (const auto& [input, cleaned] : cases) {
    const auto result = cleanUTF8(toBytes(input));
    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(input);
    EXPECT_EQ(*result, toBytes(cleaned)) << ::testing::PrintToString(input);
  }
  EXPECT_TRUE(log.lines.empty());
}

// Empty input, with and without storage behind it (the end of a larger buffer).
TEST(CleanUtf8, TakesEmptyInputFromAnywhere) {
  const std::vector<std::uint8_t> buffer = {'a', 'b'};
  const std::vector<std::uint8_t> nothing;
  // subspan(2) of a two-byte buffer is empty but points at the buffer's end; the second call
  // passes an empty vector that has no storage at all.
  EXPECT_EQ(cleanUTF8(std::span(buffer).subspan(2)), nothing);
  EXPECT_EQ(cleanUTF8(nothing), nothing);
}

// Blanks are skipped and reading stops at the first non-digit ("90.5" gives 90); no digits, or a
// sign followed by a space, gives 0; values past the range clamp instead of wrapping, so
// "2147483648" gives the maximum.
TEST(LeadingInt32, ReadsTheNumberAtTheStartAndClampsTo32Bits) {
  const std::vector<std::pair<std::string_view, std::int32_t>> cases = {
      {"42", 42},
      {"  \t\n42abc", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"90.5", 90},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"2147483648", std::numeric_limits<std::int32_t>::max()},
      {"99999999999999999999999", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(leadingInt32(text), value) << ::testing::PrintToString(text);
  }
}

// An exponent without digits leaves the mantissa ("1e+" gives 1); "inf" and "0x10" are not read as
// infinity or hex; "1e-60" underflows to 0, while "1e60" overflows float to infinity.
TEST(LeadingFloat, ReadsSignDigitsFractionAndExponent) {
  const std::vector<std::pair<std::string_view, float>> cases = {
      {"127", 127.0f}, {" 12.5x", 12.5f}, {"-3", -3.0f}, {"+.5", 0.5f},   {"5.", 5.0f},
      {"1e2", 100.0f}, {"1e", 1.0f},      {"1e+", 1.0f}, {"2E-1", 0.2f},  {"abc", 0.0f},
      {"", 0.0f},      {".", 0.0f},       {"inf", 0.0f}, {"1e-60", 0.0f}, {"0x10", 0.0f},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(leadingFloat(text), value) << ::testing::PrintToString(text);
  }
  EXPECT_TRUE(std::isinf(leadingFloat("1e60")));
}

TEST(TruncateToInt32, TruncatesTowardZeroAndClamps) {
  EXPECT_EQ(truncateToInt32(50.9), 50);
  EXPECT_EQ(truncateToInt32(-50.9), -50);
  EXPECT_EQ(truncateToInt32(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(truncateToInt32(-1e300), std::numeric_limits<std::int32_t>::min());
  // NaN has no integer to truncate to and maps to 0.
  EXPECT_EQ(truncateToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Per the table, only the first character after blanks, a sign and leading zeros counts: "+0005"
// is true, "000" is false, digits 1 to 9, Y and T are true, anything else, the empty string and a
// missing value are false.
TEST(TruthValue, FollowsTheLeadingCharacterAfterBlanksSignAndZeros) {
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {"1", true},    {"0", false},   {"Y", true},   {"yes", true},
      {"T", true},    {"true", true}, {"no", false}, {"false", false},
      {"", false},    {" 1", true},   {"-1", true},  {"+0005", true},
      {"000", false}, {"9", true},    {"x", false},  {std::nullopt, false},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(truthValue(text), value) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tvq::platform

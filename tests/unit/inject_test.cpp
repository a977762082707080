// The portal init script as the program carries it: the logo is written into the script
// text when the program is built, as the data URI of the image kept in inject/.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "velmora/scripts.h"

namespace {

// Each character adds six bits, and a byte is written once eight are waiting: "TWFu" gives 19, 22,
// 5, 46 and so "Man". The first "=" ends the text; a character outside the alphabet fails the test
// and returns the bytes so far.
std::string decode_base64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    if (ch == '=') break;
    std::size_t value = alphabet.find(ch);
    if (value == std::string::npos) {
      ADD_FAILURE() << "not Base64: " << int(static_cast<unsigned char>(ch));
      return out;
    }
    // Old bits may run off the top: at most twelve low bits are still unread here, and unsigned
    // shifts wrap harmlessly.
    bits = (bits << 6) | std::uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(char((bits >> count) & 0xff));
    }
  }
  return out;
}

// Needs four bytes from `at` on. Going through unsigned char keeps a byte above 0x7f from being
// sign-extended over the others; 00 00 01 00 reads as 256.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

TEST(PortalInitScript, CarriesTheLogoAsA256PixelRgbaPngWrittenInByTheBuild) {
  const std::string& script = velmora::portal_init_script();
  EXPECT_EQ(script.find("@VELMORA_LOGO_BASE64@"), std::string::npos);

  const std::string prefix = "'data:image/png;base64,";
  std::size_t start = script.find(prefix);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(script.find(prefix, start + 1), std::string::npos) << "one logo";
  start += prefix.size();
  // Base64 has no quote character, so the first one after the prefix closes the literal.
  std::size_t end = script.find('\'', start);
  ASSERT_NE(end, std::string::npos);
  std::string png = decode_base64(script.substr(start, end - start));

  std::ifstream file(VELMORA_LOGO_PNG, std::ios::binary);
  ASSERT_TRUE(file) << VELMORA_LOGO_PNG;
  std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(png, kept) << "the script carries the image in inject/ byte for byte";

  // Signature, then the header chunk: width, height, bit depth 8, colour type 6 (RGBA).
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The 8-byte signature and a 4-byte chunk length come first, so the type is at 12 and the width
  // at 16.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 256u);
  EXPECT_EQ(big_endian(png, 20), 256u);
  EXPECT_EQ(int(png[24]), 8);
  EXPECT_EQ(int(png[25]), 6);
}

}  // namespace

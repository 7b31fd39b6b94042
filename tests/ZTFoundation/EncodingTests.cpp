/*
 * Checks Base64 and hex conversion in both directions, and that malformed text gives no value at
 * all.
 */
#include <gtest/gtest.h>

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/Hex.hpp"

namespace zt {
namespace {

TEST(Base64Test, RoundTripsRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(std::string_view(plain)), encoded);
        EXPECT_EQ(base64::decode(encoded), toBytes(std::string_view(plain))) << encoded;
    }
}

TEST(Base64Test, RejectsAnythingNotCanonical) {
    // Zh== has the right length and alphabet, but h is 33, or 100001 in bits, and its low four
    // bits fall outside the single decoded byte. They must be zero, as in Zg==.
    for (auto text :
         {"Zm9v\n", " Zm9v", "Zm9", "Zm=v", "Zg=", "Z===", "Zh==", "Zm9v!A==", "====", "Zm8=Zm8="}) {
        EXPECT_FALSE(base64::decode(text)) << text;
    }
}

TEST(HexTest, EncodesLowerCaseAndDecodesBothCases) {
    const Bytes bytes = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(hex::encode(bytes), "00ab7f");
    EXPECT_EQ(hex::encode(bytes, ":"), "00:ab:7f");
    EXPECT_EQ(hex::decode("00AB7f"), bytes);
    // An odd number of digits can't form whole bytes.
    EXPECT_FALSE(hex::decode("0"));
    EXPECT_FALSE(hex::decode("zz"));
}

}  // namespace
}  // namespace zt

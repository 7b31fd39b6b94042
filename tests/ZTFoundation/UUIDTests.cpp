/*
 * Checks that random UUIDs have the version 4 layout and survive a round trip through text, and
 * that parsing takes lower case but refuses near misses.
 */
#include <gtest/gtest.h>

#include <set>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTFoundation/UUID.hpp"

namespace zt {
namespace {

TEST(UUIDTest, RandomIsVersion4AndUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto id = UUID::random();
        const auto text = id.toString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_TRUE(std::string("89AB").find(text[19]) != std::string::npos) << text;
        // The local variable does not hide the namespace, because lookup before :: ignores
        // variables.
        EXPECT_EQ(text, text::toUpper(text));
        EXPECT_EQ(UUID::parse(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(UUIDTest, ParseAcceptsEitherCaseAndRejectsMalformed) {
    const auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The last three are 36 characters long like a real UUID, so a length check alone would let
    // them through.
    for (auto bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                     "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                     "{E621E1F8-C36C-495A-93FC-0C247A3E6E}"}) {
        EXPECT_FALSE(UUID::parse(bad)) << bad;
    }
    EXPECT_TRUE(UUID().isNil());
}

}  // namespace
}  // namespace zt

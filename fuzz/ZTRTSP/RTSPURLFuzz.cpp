// Addresses typed by users or sent by cameras: a parsed address is well formed,
// its absolute string parses back to it (without credentials), and its
// description never shows the password.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZTRTSP/RTSPURL.hpp"
#include "common/FuzzChecks.hpp"

using zt::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zt::fuzz::textOf(data, size);
    (void)zt::RTSPURL::resolve(text, "rtsp://cam:8554/live");
    (void)zt::RTSPURL::resolve("trackID=1", text);
    for (const std::string prefix : {"", "rtsp://", "rtsps://u:p@"}) {
        const auto url = zt::RTSPURL::parse(prefix + text);
        if (!url) continue;
        check(url->port >= 1 && url->port <= 65535);
        check(!url->host.empty());
        check(!url->pathAndQuery.empty() && url->pathAndQuery.front() == '/');
        for (const char c : url->pathAndQuery) {
            const auto b = static_cast<unsigned char>(c);
            check(b >= 33 && b != 127);
        }
        check(!url->username || !url->username->empty());

        const std::string absolute = url->absoluteString();
        const auto again = zt::RTSPURL::parse(absolute);
        check(again.has_value());
        zt::RTSPURL bare = *url;
        bare.username.reset();
        bare.password.reset();
        check(*again == bare);
        check(again->absoluteString() == absolute);

        // The description is the absolute string with "user:•••@" after each "://",
        // and it does not depend on the password at all.
        const std::string description = url->description();
        std::string expected;
        if (!url->username) {
            expected = absolute;
        } else {
            for (std::size_t i = 0; i < absolute.size();) {
                if (absolute.compare(i, 3, "://") == 0) {
                    expected += "://" + *url->username + ":\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2@";
                    i += 3;
                } else {
                    expected += absolute[i++];
                }
            }
        }
        check(description == expected);
        zt::RTSPURL otherPassword = *url;
        otherPassword.password = url->password ? *url->password + "x" : std::string("secret");
        check(otherPassword.description() == description);
    }
    return 0;
}

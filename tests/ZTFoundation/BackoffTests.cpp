// Reconnect back-off: growth, caps before and after jitter, reset.
#include "ZTFoundation/Backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace zt {
namespace {

using namespace std::chrono_literals;
using Duration = Backoff::Duration;

std::vector<Duration> delays(Backoff backoff, double r, int count) {
    std::vector<Duration> out;
    for (int i = 0; i < count; ++i) out.push_back(backoff.nextDelay(r));
    return out;
}

TEST(BackoffTest, DefaultSequencesForFixedDraws) {
    const Backoff defaults{1s, 60s, 0.2};
    EXPECT_EQ(defaults.attempt, 0);
    EXPECT_EQ(delays(defaults, 0, 8), (std::vector<Duration>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    const auto high = delays(defaults, 1, 7);
    EXPECT_EQ(high[4], 19200ms);
    EXPECT_EQ(high[5], 38400ms);
    EXPECT_EQ(high[6], 60s);  // capped after the jitter
    const auto low = delays(defaults, -1, 7);
    EXPECT_EQ(low[0], 800ms);
    EXPECT_EQ(low[6], 48s);
}

TEST(BackoffTest, CountsAttemptsAndResetStartsAgainAtTheBase) {
    Backoff backoff{1s, 60s, 0.2};
    backoff.nextDelay(0.5);
    backoff.nextDelay(0.5);
    backoff.nextDelay(0.5);
    EXPECT_EQ(backoff.attempt, 3);
    backoff.reset();
    EXPECT_EQ(backoff.attempt, 0);
    EXPECT_EQ(backoff.nextDelay(0), 1s);
    EXPECT_EQ(backoff.attempt, 1);
}

TEST(BackoffTest, TheFactorStopsGrowingAfterTwentyDoublings) {
    Backoff backoff{1ns, 24h, 0};
    std::vector<Duration> all = delays(backoff, 0, 25);
    EXPECT_EQ(all[19], Duration(1 << 19));
    EXPECT_EQ(all[20], Duration(1048576));
    for (int i = 20; i < 25; ++i) EXPECT_EQ(all[i], Duration(1048576)) << "delay " << i + 1;
}

TEST(BackoffTest, EdgeValues) {
    // A negative attempt count gives a factor of 0.
    Backoff negative{1s, 60s, 0.2, -3};
    EXPECT_EQ(negative.nextDelay(1), 0s);
    EXPECT_EQ(negative.attempt, -2);
    // Jitter above 1 may give a negative delay: there is no lower bound.
    Backoff wide{10s, 60s, 1.5};
    EXPECT_EQ(wide.nextDelay(-1), -5s);
    // Rounding to the duration's resolution.
    Backoff third{1ns, 60s, 0.5};
    EXPECT_EQ(third.nextDelay(1), 2ns);  // 1.5 ns rounds half away from zero
    // A base so large that base x factor overflows still yields the maximum.
    Backoff huge{Duration(std::numeric_limits<Duration::rep>::max() / 2), 60s, 0.2, 10};
    EXPECT_EQ(huge.nextDelay(-1), 48s);
    // The count never overflows.
    Backoff last{1s, 60s, 0.2, std::numeric_limits<std::int64_t>::max()};
    EXPECT_EQ(last.nextDelay(0), 60s);
    EXPECT_EQ(last.attempt, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zt

/*
 * Runs the feed's cancel callback, if set, on stop() and destruction.
 */
#include "ZTFoundation/RelayFeed.hpp"

namespace zt {

RelayFeed::~RelayFeed() {
    stop();
}

void RelayFeed::stop() const {
    if (cancel_) cancel_();
}

}  // namespace zt

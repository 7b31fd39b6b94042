/*
 * Follows detected objects from picture to picture and reports when their events start, get a
 * better cover or end. For each picture update first lets expire close what is overdue, then
 * shifts the histories and predicts moving tracks, and gives each accepted detection to the track
 * chosen by match or to a new one. updateTrack then decides whether the object moves, rests or
 * departs and which changes follow. Entries of used_ correspond to tracks_ by index, so both grow
 * together and tracks are removed only before or after the matching loop. Nothing here locks, so
 * calls must not overlap.
 */
#include "ZTAnalysis/EventTracker.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

namespace zt {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto minStep = milliseconds(20);
constexpr auto maxStep = milliseconds(500);
constexpr auto motionGap = seconds(2);
constexpr auto stationaryAfter = seconds(30);
constexpr auto longestRestingEvent = seconds(600);
constexpr auto endAfter = seconds(5);
constexpr auto forgetAfter = seconds(5);
constexpr auto forgetRestingAfter = seconds(1800);
constexpr double anchorTolerance = 0.012;

int setBits(std::uint8_t window) {
    return std::popcount(window);
}

// Insertion sort: defined for any values, NaN included (std::sort is not).
double median(std::array<double, 5> v, std::size_t n) {
    // Needs n from 1 to 5, since n = 0 would index far outside the array. For n = 4 the result is
    // the mean of v[1] and v[2]; for n = 5 both indices are 2, which gives the middle value.
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j > 0 && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
    return (v[(n - 1) / 2] + v[n / 2]) / 2;
}

// Sort key of a detection: NaN confidences last (they are passed over anyway).
float orderKey(float confidence) {
    return std::isnan(confidence) ? -std::numeric_limits<float>::infinity() : confidence;
}

}  // namespace

float EventTracker::confidenceThreshold(double sensitivity) {
    double s = sensitivity;
    // Written as a negation so that NaN is also turned into 0, the strictest setting. Sensitivity
    // 0 gives a threshold of 0.85, 0.5 gives 0.625 and 1 gives 0.40.
    if (!(s >= 0)) s = 0;
    if (s > 1) s = 1;
    return static_cast<float>(0.85 - 0.45 * s);
}

// The prediction step of a Kalman filter with constant velocity: pp, pv and vv are the variances
// and covariance of position and velocity. The order matters, because pp needs the old pv and vv,
// and pv the old vv. The added noise is per step and does not scale with dt.
void EventTracker::Axis::predict(double dt) {
    position += dt * velocity;
    pp += 2 * dt * pv + dt * dt * vv + 0.0003;
    pv += dt * vv;
    vv += 0.001;
}

// Blends a measured position into the prediction, with 0.002 as the measurement's variance. With
// pp = 0.002 the gain k1 is 0.5 and the position moves halfway to z. Both gains come from the old
// values, and vv must be updated before pv changes.
void EventTracker::Axis::correct(double z) {
    const double s = pp + 0.002;
    const double k1 = pp / s;
    const double k2 = pv / s;
    const double e = z - position;
    position += k1 * e;
    velocity += k2 * e;
    vv -= k2 * pv;
    pp = (1 - k1) * pp;
    pv = (1 - k1) * pv;
}

// Keeps the latest boxes in a ring and returns a box of medians, so up to two outliers among five
// do not pull it away. Middle and size are taken separately, so the result need not equal any box
// that was added. samples must not hold more than five, the size of the arrays below.
NormalizedRect EventTracker::BoxWindow::add(const NormalizedRect& box) {
    if (count < samples.size()) {
        samples[count++] = box;
    } else {
        samples[next] = box;
    }
    next = (next + 1) % samples.size();
    std::array<double, 5> w{}, h{}, mx{}, my{};
    for (std::size_t i = 0; i < count; ++i) {
        w[i] = samples[i].width;
        h[i] = samples[i].height;
        mx[i] = samples[i].midX();
        my[i] = samples[i].midY();
    }
    return NormalizedRect::centred(median(mx, count), median(my, count), median(w, count), median(h, count));
}

bool EventTracker::differs(const NormalizedRect& a, const NormalizedRect& b, double t) {
    return std::abs(a.midX() - b.midX()) > t || std::abs(a.midY() - b.midY()) > t ||
           std::abs(a.width - b.width) > t || std::abs(a.height - b.height) > t;
}

bool EventTracker::hasOpenEvents() const {
    return std::any_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.event.has_value(); });
}

// Looks for a track of the same kind in three ranks: a resting object at its anchor wins over any
// overlap, and overlap over mere nearness. An empty Match asks the caller for a new track.
EventTracker::Match EventTracker::match(const SceneDetection& detection, const std::vector<bool>& used,
                                        SceneTime now) const {
    if (tracks_.empty()) return {};
    const NormalizedRect& d = detection.box;
    std::optional<std::size_t> anchorBest, overlapBest, distanceBest;
    double anchorScore = 0, overlapScore = 0, distanceScore = 0;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const Track& t = tracks_[i];
        if (used[i] || t.kind != detection.kind) continue;
        if (t.stationary) {
            const double iou = intersectionOverUnion(t.anchor, d);
            // The allowed shift is 30 % of the smaller width, capped at 0.012: a width of 0.02
            // allows 0.006, while 0.1 would allow 0.03 and gets 0.012. Small boxes thus do not
            // match a neighbouring spot.
            const double tx = std::min(0.3 * std::min(std::abs(t.anchor.width), std::abs(d.width)), 0.012);
            const double ty = std::min(0.3 * std::min(std::abs(t.anchor.height), std::abs(d.height)), 0.012);
            const bool atAnchor =
                iou >= 0.75 ||
                (std::abs(t.anchor.midX() - d.midX()) <= tx && std::abs(t.anchor.midY() - d.midY()) <= ty &&
                 std::abs(t.anchor.width - d.width) <= tx && std::abs(t.anchor.height - d.height) <= ty);
            if (atAnchor) {
                if (iou > anchorScore) {
                    anchorScore = iou;
                    anchorBest = i;
                }
                continue;
            }
            // Away from its anchor, a resting track may be followed only if it was seen in the
            // last pictures. Otherwise something passing by could take over the track of an object
            // that is merely hidden.
            if (t.unseenSince || now - t.lastSeen > motionGap) continue;
        }
        const NormalizedRect p =
            NormalizedRect::centred(t.x.position, t.y.position, t.box.width, t.box.height);
        const double iou = intersectionOverUnion(p, d);
        if (iou >= 0.2) {
            if (!overlapBest || iou > overlapScore) {
                overlapScore = iou;
                overlapBest = i;
            }
            continue;
        }
        // A resting vehicle is not matched by nearness alone, or a car beside it could pass for
        // the parked one having moved.
        if (t.stationary && t.kind == SceneKind::vehicle) continue;
        const double pw = std::abs(p.width), ph = std::abs(p.height);
        const double dw = std::abs(d.width), dh = std::abs(d.height);
        // Sizes more than a factor of two apart on either axis are taken as different objects. The
        // distance below is in mean box sizes: two boxes 0.1 wide whose middles are 0.12 apart
        // horizontally score 1.2 and match, at 0.16 they score 1.6 and do not.
        if (std::max(pw, dw) > 2 * std::min(pw, dw) || std::max(ph, dh) > 2 * std::min(ph, dh)) continue;
        const double distance = std::hypot((p.midX() - d.midX()) / ((p.width + d.width) / 2),
                                           (p.midY() - d.midY()) / ((p.height + d.height) / 2));
        if (distance <= 1.5 && (!distanceBest || distance < distanceScore)) {
            distanceScore = distance;
            distanceBest = i;
        }
    }
    if (anchorBest) return {*anchorBest, false};
    if (overlapBest) return {*overlapBest, false};
    if (distanceBest) return {*distanceBest, false};
    return {};
}

void EventTracker::updateTrack(Track& t, const SceneDetection& detection, SceneTime now,
                               std::vector<SceneChange>& changes) {
    const NormalizedRect& b = detection.box;
    const float c = detection.confidence;
    const NormalizedRect s = t.boxes.add(b);
    // Marks of movement from before a gap must not add up with new ones. This has to precede the
    // update of lastSeen below.
    if (now - t.lastSeen > motionGap) t.motionHistory = 0;

    const bool wasStationary = t.stationary;
    bool departing = false;
    bool resting = false;
    // For tracks that were at rest: update does not predict those, so their axes restart at the
    // detection instead of being corrected.
    const auto resetAxes = [&] {
        t.x = Axis::at(b.midX());
        t.y = Axis::at(b.midY());
    };
    const auto correctAxes = [&] {
        t.x.correct(b.midX());
        t.y.correct(b.midY());
    };
    // Makes the smoothed box the new resting place. The 30 seconds start again, a new event may be
    // announced here, and three fresh marks of movement are needed before the anchor moves once
    // more.
    const auto moveAnchor = [&] {
        t.stillSince = now;
        t.anchor = s;
        t.announcedAtAnchor = false;
        t.motionHistory = 0;
        t.box = b;
        if (wasStationary) {
            resetAxes();
        } else {
            correctAxes();
        }
    };

    // A resting track tolerates more than a moving one, so it does not flicker between the two
    // states. The fixed tolerance helps small boxes: one 0.04 wide that shifts by 0.008 has an
    // overlap of only 0.67, yet still counts as at its anchor.
    const bool atAnchor = intersectionOverUnion(t.anchor, s) >= (wasStationary ? 0.75 : 0.9) ||
                          !differs(t.anchor, s, anchorTolerance);
    if (atAnchor) {
        t.box = b;
        if (wasStationary) {
            resetAxes();
            resting = true;
        } else {
            correctAxes();
        }
    } else {
        t.motionHistory |= 1;
        const int n = setBits(t.motionHistory);
        // One or two pictures off the anchor among the last five are treated as jitter, and the
        // object goes on resting. The third ends the rest.
        if (wasStationary && n < 3) {
            t.box = b;
            resetAxes();
            resting = true;
        } else if (wasStationary) {
            departing = t.kind == SceneKind::vehicle;
            t.stationary = false;
            // Sightings from the time at rest no longer count, so a person or pet that sets off
            // needs three new ones before an event. A vehicle gets its departure event at once.
            t.history = 0;
            moveAnchor();
        } else if (n < 3) {
            t.box = b;
            correctAxes();
        } else {
            moveAnchor();
        }
    }

    t.lastSeen = now;
    t.unseenSince.reset();
    t.history |= 1;

    bool mayStart = true;
    if (resting || now - t.stillSince >= stationaryAfter) {
        t.stationary = true;
        // A vehicle's event ends as soon as it rests, that of a person or pet only once it has
        // lasted ten minutes. announcedAtAnchor stays set, so the ended event is not announced
        // again at the same place.
        if (t.event && (t.kind == SceneKind::vehicle || now - t.event->started >= longestRestingEvent)) {
            changes.push_back(SceneChange::ended(t.event->id, now));
            t.event.reset();
        }
        mayStart = false;
    }

    const auto start = [&](SceneKind kind) {
        t.event = SceneEvent{UUID::random(), kind, now, b, c};
        t.announcedAtAnchor = true;
        changes.push_back(SceneChange::started(*t.event));
    };
    if (departing) {
        if (t.event) changes.push_back(SceneChange::ended(t.event->id, now));
        start(SceneKind::vehicleDeparture);
    } else if (!t.event) {
        // Three sightings in the last five pictures, this one included, are needed, so a stray
        // detection starts nothing.
        if (mayStart && !t.announcedAtAnchor && setBits(t.history) >= 3) start(t.kind);
    } else if (c > t.event->confidence) {
        t.event->confidence = c;
        t.event->box = b;
        changes.push_back(SceneChange::cover(*t.event));
    }
}

std::vector<SceneChange> EventTracker::update(std::span<const SceneDetection> detections, SceneTime now,
                                              const SceneOptions& options) {
    // Runs before matching, so a detection that comes too late cannot prolong an event already due
    // to end. It also has to precede the sizing of used_, since it may remove tracks.
    std::vector<SceneChange> changes = expire(now);

    SceneTime::duration step = lastSample_ ? now - *lastSample_ : SceneTime::duration::zero();
    lastSample_ = now;
    // The first picture, and one whose time does not advance, count as 20 ms; a pause of 10 s
    // counts as 0.5 s, so a prediction cannot run far ahead.
    step = step >= minStep ? std::min<SceneTime::duration>(step, maxStep) : SceneTime::duration(minStep);
    const double dt = std::chrono::duration<double>(step).count();
    lastStep_ = dt;

    for (Track& t : tracks_) {
        // Makes room in bit 0 for this picture and drops the oldest of five: 10110 becomes 01100.
        // updateTrack sets the bit if the object is seen.
        t.history = static_cast<std::uint8_t>((t.history & 0x0F) << 1);
        t.motionHistory = static_cast<std::uint8_t>((t.motionHistory & 0x0F) << 1);
        if (!t.stationary) {
            t.x.predict(dt);
            t.y.predict(dt);
        }
    }

    order_.resize(detections.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    // The most confident detections choose their tracks first, and equal ones keep the detector's
    // order. The limit below is applied before the filters, so detections they would drop count
    // towards it.
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        return orderKey(detections[a].confidence) > orderKey(detections[b].confidence);
    });
    if (order_.size() > maxDetections) order_.resize(maxDetections);

    const float threshold = confidenceThreshold(options.sensitivity);
    used_.assign(tracks_.size(), false);
    for (std::size_t k : order_) {
        const SceneDetection& d = detections[k];
        if (!options.kinds.contains(d.kind)) continue;
        if (std::isnan(d.confidence) || d.confidence < threshold) continue;
        // The negated tests also reject NaN sizes. match divides by sizes and relies on them being
        // positive.
        if (!(d.box.width > 0) || !(d.box.height > 0)) continue;
        if (!options.includes(d.box.midX(), d.box.midY())) continue;
        const Match m = match(d, used_, now);
        std::size_t index = m.index;
        if (m.wantsNew) {
            // When the table is full the detection is passed over; no existing track is given up
            // for it.
            if (tracks_.size() >= maxTracks) continue;
            Track fresh;
            fresh.kind = d.kind;
            fresh.box = d.box;
            fresh.anchor = d.box;
            fresh.x = Axis::at(d.box.midX());
            fresh.y = Axis::at(d.box.midY());
            fresh.stillSince = now;
            fresh.lastSeen = now;
            tracks_.push_back(fresh);
            used_.push_back(false);
            index = tracks_.size() - 1;
        }
        used_[index] = true;
        updateTrack(tracks_[index], d, now, changes);
    }

    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        Track& t = tracks_[i];
        // Records the first processed picture that lacked the object. lastSeen also ages while no
        // pictures arrive, so only this time shows that the object was really absent, and the
        // removal below depends on it.
        if (!used_[i] && (t.stationary || t.announcedAtAnchor) && !t.unseenSince) t.unseenSince = now;
    }
    std::erase_if(tracks_, [&](const Track& t) {
        return !t.stationary && !t.event && t.unseenSince && now - *t.unseenSince >= forgetAfter;
    });
    return changes;
}

std::vector<SceneChange> EventTracker::expire(SceneTime now) {
    std::vector<SceneChange> changes;
    for (Track& t : tracks_) {
        if (t.event && now >= t.lastSeen + endAfter) {
            // The end is dated from the last sighting, not from this call: an object last seen at
            // 12 s ends at 17 s even if the call comes at 40 s.
            changes.push_back(SceneChange::ended(t.event->id, t.lastSeen + endAfter));
            t.event.reset();
            t.history = 0;
        }
    }
    // Must follow the loop above: any track idle long enough to be removed has had its event ended
    // there, so no event vanishes without a change being reported.
    std::erase_if(tracks_, [&](const Track& t) {
        const auto idle = now - t.lastSeen;
        return (t.stationary || t.announcedAtAnchor) ? idle >= forgetRestingAfter : idle >= forgetAfter;
    });
    return changes;
}

std::vector<SceneChange> EventTracker::finishAll(SceneTime now) {
    std::vector<SceneChange> changes;
    for (const Track& t : tracks_)
        if (t.event) changes.push_back(SceneChange::ended(t.event->id, now));
    tracks_.clear();
    // The next update then counts as a first picture, so the time in between does not enter its
    // step.
    lastSample_.reset();
    return changes;
}

}  // namespace zt

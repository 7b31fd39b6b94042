#include "ZTONVIF/ONVIFParsing.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>
#include <stdlib.h>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTONVIF/ONVIFRequests.hpp"

namespace zt {

namespace ONVIFParsing {

namespace {

using i128 = Int128;

i128 floorDiv(i128 a, i128 b) {
    i128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm),
// in 128 bits so that any 64-bit year fits.
i128 daysFromCivil(i128 y, i128 m, i128 d) {
    y -= m <= 2 ? 1 : 0;
    const i128 era = floorDiv(y, 400);
    const i128 yoe = y - era * 400;
    const i128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A number read by the standard text-to-double conversion, always in the "C"
// locale: the application's locale (a German one, say) must not stop "1280.5"
// at the point.
std::optional<double> parseDouble(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (cLocale == locale_t(0)) return std::nullopt;
    std::string s(text);
    char* end = nullptr;
    double v = strtod_l(s.c_str(), &end, cLocale);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

constexpr double twoTo63 = 9223372036854775808.0;

std::optional<std::int64_t> dimension(const XMLTree& encoder, std::string_view which) {
    auto text = encoder.textAt({"Resolution", which});
    if (!text) return std::nullopt;
    auto v = parseDouble(*text);
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    double whole = std::trunc(*v);
    if (whole < 1 || whole >= twoTo63) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> rateLimit(const XMLTree& encoder, std::string_view which) {
    auto text = encoder.textAt({"RateControl", which});
    if (!text) return std::nullopt;
    auto v = parseDouble(*text);
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    double whole = std::trunc(*v);
    if (whole >= twoTo63) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

std::optional<URL> urlAt(const XMLTree& body, XMLTree::Path path) {
    auto text = body.textAt(path);
    if (!text) return std::nullopt;
    return parseURL(*text);
}

bool isJPEG(const MediaProfile& p) {
    return text::toUpper(p.encoding.value_or("H264")) == "JPEG";
}

}  // namespace

std::optional<URL> parseURL(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    return URL(*parsed);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Instant> instantFromFields(std::int64_t year, std::int64_t month, std::int64_t day,
                                         std::int64_t hour, std::int64_t minute, std::int64_t second) {
    // Out-of-range fields carry into the next larger one, as a lenient calendar does.
    const i128 months = static_cast<i128>(year) * 12 + (static_cast<i128>(month) - 1);
    const i128 y = floorDiv(months, 12);
    const i128 m = months - y * 12 + 1;
    const i128 days = daysFromCivil(y, m, 1) + (static_cast<i128>(day) - 1);
    const i128 seconds =
        days * 86400 + static_cast<i128>(hour) * 3600 + static_cast<i128>(minute) * 60 + second;
    using Duration = Instant::duration;
    constexpr i128 perSecond = Duration::period::den / Duration::period::num;
    const i128 limit = static_cast<i128>(std::numeric_limits<Duration::rep>::max()) / perSecond;
    if (seconds > limit || seconds < -limit) return std::nullopt;
    return Instant(Duration(static_cast<Duration::rep>(seconds * perSecond)));
}

std::optional<Instant> systemDateAndTime(const XMLTree& body) {
    const XMLTree* utc = body.element({"SystemDateAndTime", "UTCDateTime"});
    if (utc == nullptr) return std::nullopt;
    std::int64_t fields[6];
    const std::string_view paths[6][2] = {{"Date", "Year"}, {"Date", "Month"},  {"Date", "Day"},
                                          {"Time", "Hour"}, {"Time", "Minute"}, {"Time", "Second"}};
    for (int i = 0; i < 6; ++i) {
        auto text = utc->textAt(std::span<const std::string_view>(paths[i], 2));
        if (!text) return std::nullopt;
        auto value = parseInteger(*text);
        if (!value) return std::nullopt;
        fields[i] = *value;
    }
    return instantFromFields(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}

std::optional<DeviceInformation> deviceInformation(const XMLTree& body) {
    const XMLTree* r = body.element({"GetDeviceInformationResponse"});
    if (r == nullptr) return std::nullopt;
    auto field = [&](std::string_view name) { return r->textAt({name}).value_or(""); };
    return DeviceInformation{field("Manufacturer"), field("Model"), field("FirmwareVersion"),
                             field("SerialNumber"), field("HardwareId")};
}

ServiceAddresses services(const XMLTree& body, const URL& deviceURL) {
    ServiceAddresses out{deviceURL, std::nullopt, std::nullopt, std::nullopt};
    for (const XMLTree* service : body.descendants("Service")) {
        auto ns = service->textAt({"Namespace"});
        auto xaddr = service->textAt({"XAddr"});
        if (!ns || !xaddr) continue;
        auto url = parseURL(*xaddr);
        if (!url) continue;
        if (*ns == ONVIFNamespace::media) {
            out.media = std::move(url);
        } else if (*ns == ONVIFNamespace::media2) {
            out.media2 = std::move(url);
        } else if (*ns == ONVIFNamespace::events) {
            out.events = std::move(url);
        }
    }
    return out;
}

ServiceAddresses capabilities(const XMLTree& body, const URL& deviceURL) {
    return ServiceAddresses{deviceURL, urlAt(body, {"Capabilities", "Media", "XAddr"}), std::nullopt,
                            urlAt(body, {"Capabilities", "Events", "XAddr"})};
}

std::vector<MediaProfile> profiles(const XMLTree& body) {
    std::vector<MediaProfile> out;
    for (const XMLTree* profile : body.descendants("Profiles")) {
        auto token = profile->attributes.find("token");
        if (token == profile->attributes.end()) continue;
        const XMLTree* encoder = profile->element({"VideoEncoderConfiguration"});
        if (encoder == nullptr) encoder = profile->element({"VideoEncoder"});
        if (encoder == nullptr) continue;
        auto width = dimension(*encoder, "Width");
        auto height = dimension(*encoder, "Height");
        if (!width || !height) continue;
        MediaProfile p;
        p.token = token->second;
        p.name = profile->textAt({"Name"}).value_or(p.token);
        p.encoding = encoder->textAt({"Encoding"});
        p.width = *width;
        p.height = *height;
        p.frameRate = rateLimit(*encoder, "FrameRateLimit");
        p.bitrateKbps = rateLimit(*encoder, "BitrateLimit");
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<std::string> mediaURI(const XMLTree& body) {
    if (auto uri = body.textAt({"MediaUri", "Uri"})) return uri;
    return body.textAt({"Uri"});
}

std::optional<Fault> fault(const XMLTree& envelope) {
    const XMLTree* f = envelope.element({"Body", "Fault"});
    if (f == nullptr) return std::nullopt;
    std::string code;
    auto values = f->descendants("Value");
    if (!values.empty()) {
        code = trimmedXMLText(values.back()->text);
    } else {
        code = f->textAt({"faultcode"}).value_or("Unknown");
    }
    std::string reason = f->textAt({"Reason", "Text"}).value_or(f->textAt({"faultstring"}).value_or(""));
    if (auto colon = code.find_last_of(':'); colon != std::string::npos) {
        // The last non-empty piece between colons.
        std::string_view rest(code);
        while (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
        auto cut = rest.find_last_of(':');
        std::string local(cut == std::string_view::npos ? rest : rest.substr(cut + 1));
        if (!local.empty()) code = std::move(local);
    }
    return Fault{std::move(code), std::move(reason)};
}

std::optional<std::pair<MediaProfile, std::optional<MediaProfile>>> chooseStreams(
    const std::vector<MediaProfile>& profiles) {
    if (profiles.empty()) return std::nullopt;
    std::vector<const MediaProfile*> candidates;
    for (const auto& p : profiles) {
        if (!isJPEG(p)) candidates.push_back(&p);
    }
    if (candidates.empty()) {
        for (const auto& p : profiles) candidates.push_back(&p);
    }
    const MediaProfile* main = candidates.front();
    for (const MediaProfile* p : candidates) {
        if (p->area() > main->area()) main = p;
    }
    const MediaProfile* sub = nullptr;
    for (const MediaProfile* p : candidates) {
        if (p->area() < main->area() && p->width > 319 && (sub == nullptr || p->area() < sub->area()))
            sub = p;
    }
    std::optional<MediaProfile> subProfile;
    if (sub != nullptr) subProfile = *sub;
    return std::make_pair(*main, std::move(subProfile));
}

}  // namespace ONVIFParsing

}  // namespace zt

/*
 * Serves SOAP answers over HTTP or HTTPS on a loopback port from one background thread, so that a
 * client can be tried against a device with chosen quirks. Each connection has its own coroutine:
 * a request is picked apart with regular expressions, logged, checked for credentials and answered
 * from the reply table or with generated XML, and the reply's mode decides how the bytes go out.
 * Options and port are settled before the thread starts; the request log and the hook are shared
 * with callers under a mutex.
 */
#include "support/onvif/FakeONVIFDevice.hpp"

// GCC 12 reports a false maybe-uninitialized inside <regex> at -O1.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <regex>
#include <thread>

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/Hex.hpp"

namespace zt::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;

namespace {

std::string hashHex(const EVP_MD* md, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Sets n to the digest's real length (16 bytes for MD5), so only the filled part of the buffer
    // is encoded.
    EVP_Digest(text.data(), text.size(), out, &n, md, nullptr);
    return hex::encode(ByteView(out, n));
}

// The text of the first element with this local name, whatever its prefix.
std::optional<std::string> elementText(const std::string& xml, const std::string& local) {
    // After the name must come whitespace or '>', so Username does not match <wsse:UsernameToken>.
    // Group 3 is the text up to the next '<': empty text gives an empty string, a missing element
    // nullopt. The name goes into the pattern unescaped, so it must hold no regex characters.
    std::regex re("<([A-Za-z0-9_-]+:)?" + local + "(\\s[^>]*)?>([^<]*)<");
    std::smatch m;
    if (!std::regex_search(xml, m, re)) return std::nullopt;
    return m[3].str();
}

// The local name and prefix of the first element inside Body.
std::pair<std::string, std::string> bodyOperation(const std::string& xml) {
    // The prefix keeps its colon: <s:Body><tr2:GetProfiles> gives {"GetProfiles", "tr2:"}, and
    // answer() compares it in that form. An operation without a prefix gives an empty second
    // string, and no match gives two empty strings.
    std::regex re("Body[^>]*>\\s*<([A-Za-z0-9_-]+:)?([A-Za-z]+)");
    std::smatch m;
    if (!std::regex_search(xml, m, re)) return {"", ""};
    return {m[2].str(), m[1].str()};
}

// A self-signed P-256 certificate for the address 127.0.0.1, as PEM texts.
std::pair<std::string, std::string> makeLoopbackCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day ahead, so a clock slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer and subject are the same name and the certificate's own key signs it below, which
    // makes it self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The address goes in as an IP entry of subjectAltName, because TLS clients match a numeric
    // host against that entry. X509_add_ext stores a copy, so the extension is freed here.
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
    }
    // The signature covers every field and extension set above, so signing comes last.
    X509_sign(cert, key, EVP_sha256());
    auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        // The pointer leads into the BIO's own memory, so the text is copied out before BIO_free.
        long n = BIO_get_mem_data(bio, &data);
        std::string out(data, static_cast<std::size_t>(n));
        BIO_free(bio);
        return out;
    };
    std::string certText = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
    std::string keyText =
        pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return {certText, keyText};
}

// Splits the parameters of a Digest header into a map. The quoted form is tried first, so commas
// and '=' inside quotes stay in the value: uri="/a?b=c", nc=00000001 gives uri as /a?b=c and nc as
// 00000001. When a name comes twice the last value stays.
std::map<std::string, std::string> digestParameters(std::string_view value) {
    std::map<std::string, std::string> out;
    std::regex re("([a-z]+)=(\"([^\"]*)\"|[^, ]+)");
    // The regex iterators point into this copy, so it has to live as long as the loop.
    std::string s(value);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) {
        out[(*it)[1].str()] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
    }
    return out;
}

}  // namespace

// State behind the device. The coroutines run on the single thread that calls io.run(), so they
// never run at the same moment; only what the public methods touch while that thread runs needs
// the mutex.
struct FakeONVIFDevice::Impl {
    Options options;
    // Declared before the acceptor that is built on it, and so destroyed after it.
    asio::io_context io;
    ssl::context tlsContext{ssl::context::tls_server};
    std::string certificatePEM;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;
    // Guards log and hook.
    mutable std::mutex mutex;
    std::vector<Request> log;
    std::function<void(const std::string&)> hook;
    std::atomic<int> nonceCounter{0};

    std::string hostPort() const {
        // A reported host is used as it stands, without this device's port added.
        if (!options.reportedHost.empty()) return options.reportedHost;
        return "127.0.0.1:" + std::to_string(port);
    }
    std::string scheme() const { return options.tls ? "https://" : "http://"; }
    std::string serviceURL(const std::string& path) const { return scheme() + hostPort() + path; }

    std::string envelope(const std::string& body) const {
        // This form uses prefixes it never declares, for the envelope as well as for the tds, trt,
        // tr2 and tt elements in the body, so a strict namespace-aware parser cannot read it.
        if (options.sloppyPrefixes) {
            return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Header/><SOAP-ENV:Body>" + body +
                   "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
               "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:tds=\"http://www.onvif.org/ver10/device/"
               "wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
               "xmlns:tr2=\"http://www.onvif.org/ver20/"
               "media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
               "xmlns:ter=\"http://www.onvif.org/ver10/"
               "error\"><env:Header/><env:Body>" +
               body + "</env:Body></env:Envelope>";
    }

    // Builds an error reply in one of two SOAP forms. With subcode NotAuthorized, the 1.2 form
    // nests ter:NotAuthorized under env:Sender, while the 1.1 form has a single faultcode,
    // SOAP-ENV:NotAuthorized, and drops the code argument.
    Reply fault(int status, const std::string& code, const std::string& subcode,
                const std::string& reason) const {
        if (options.soap11Faults) {
            return reply(
                status,
                "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
                "envelope/\"><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:" +
                    subcode + "</faultcode><faultstring>" + reason +
                    "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
        }
        return reply(status,
                     envelope("<env:Fault><env:Code><env:Value>env:" + code +
                              "</env:Value><env:Subcode><env:Value>ter:" + subcode +
                              "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" +
                              reason + "</env:Text></env:Reason></env:Fault>"));
    }

    // Checks a WS-Security UsernameToken: the password field must equal Base64(SHA-1(nonce bytes +
    // created text + password)). It also fills in tokenPresent and created on the log entry, so a
    // token that is there but wrong can be told from a missing one.
    bool checkToken(const std::string& xml, Request& r) const {
        auto user = elementText(xml, "Username");
        auto digest = elementText(xml, "Password");
        auto nonce = elementText(xml, "Nonce");
        auto created = elementText(xml, "Created");
        r.tokenPresent = user && digest && nonce && created;
        if (!r.tokenPresent) return false;
        r.created = *created;
        // The nonce travels as Base64 but enters the digest as raw bytes. One that does not decode
        // fails the check.
        auto nonceBytes = base64::decode(*nonce);
        if (!nonceBytes || *user != options.username) return false;
        std::string material(nonceBytes->begin(), nonceBytes->end());
        material += *created + options.password;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(material.data(), material.size(), out, &n, EVP_sha1(), nullptr);
        return base64::encode(ByteView(out, n)) == *digest;
    }

    // nullopt: the HTTP credentials are fine; otherwise the 401 to send.
    std::optional<Reply> checkHTTP(const http::request<http::string_body>& req) {
        // A missing header reads as an empty string, which matches neither scheme and so leads to
        // the challenge.
        const std::string authorization(req[http::field::authorization]);
        if (options.httpAuth == HTTPAuth::none) return std::nullopt;
        if (options.httpAuth == HTTPAuth::basic) {
            if (authorization == "Basic " + base64::encode(options.username + ":" + options.password)) {
                return std::nullopt;
            }
            return Reply{401, "", Mode::normal, {{"WWW-Authenticate", "Basic realm=\"fake\""}}};
        }
        // Recomputes the RFC 7616 response from the values the client sent:
        // MD5(HA1:nonce:nc:cnonce:auth:HA2), where HA1 hashes user:fake:password and HA2 hashes
        // POST:uri. The realm "fake" in HA1 must stay the same as the one in the challenges below,
        // or no client can match it.
        if (authorization.starts_with("Digest ")) {
            auto p = digestParameters(authorization.substr(7));
            std::string ha1 = hashHex(EVP_md5(), options.username + ":fake:" + options.password);
            std::string ha2 = hashHex(EVP_md5(), "POST:" + p["uri"]);
            std::string expected = hashHex(
                EVP_md5(), ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
            // A parameter the client left out reads as an empty string here, so a missing qop
            // fails the comparison. The uri must equal the request target, which ties the hash to
            // the request it came with.
            if (p["username"] == options.username && p["response"] == expected &&
                p["uri"] == std::string(req.target()) && p["qop"] == "auth") {
                return std::nullopt;
            }
        }
        // Every refusal gets a new nonce. The first MD5 challenge carries n1 and the SHA-512-256
        // one beside it xn1, so the nonce a client sends back shows which challenge it took.
        const std::string nonce = "n" + std::to_string(++nonceCounter);
        // A SHA-256 challenge first, as RFC 7616 servers list them: the client must pick the MD5 one.
        return Reply{
            401,
            "",
            Mode::normal,
            {{"WWW-Authenticate",
              "Digest realm=\"fake\", qop=\"auth\", algorithm=SHA-512-256, nonce=\"x" + nonce + "\""},
             {"WWW-Authenticate", "Digest realm=\"fake\", qop=\"auth,auth-int\", nonce=\"" + nonce +
                                      "\", algorithm=MD5, opaque=\"o\""}}};
    }

    // Writes the configured profiles in the shape of the asked service. Media2 puts the encoder
    // under Configurations, Media1 directly in the profile as VideoEncoderConfiguration.
    std::string profilesXML(bool media2) const {
        std::string out;
        for (const auto& p : options.profiles) {
            std::string encoder =
                "<tt:Encoding>" + p.encoding + "</tt:Encoding><tt:Resolution><tt:Width>" +
                std::to_string(p.width) + "</tt:Width><tt:Height>" + std::to_string(p.height) +
                "</tt:Height></tt:Resolution><tt:RateControl><tt:FrameRateLimit>25"
                "</tt:FrameRateLimit><tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl>";
            if (media2) {
                out += "<tr2:Profiles token=\"" + p.token + "\" fixed=\"true\"><tr2:Name>" + p.token +
                       "</tr2:Name><tr2:Configurations><tr2:VideoEncoder token=\"v\">" + encoder +
                       "</tr2:VideoEncoder></tr2:Configurations></tr2:Profiles>";
            } else if (options.media1UsableProfiles) {
                out += "<trt:Profiles token=\"" + p.token + "\"><tt:Name>" + p.token +
                       "</tt:Name><tt:VideoEncoderConfiguration token=\"v\">" + encoder +
                       "</tt:VideoEncoderConfiguration></trt:Profiles>";
            } else {
                // With media1UsableProfiles off, the Media1 profiles exist but have only an audio
                // encoder, so a client finds no video in them and has to look to Media2.
                out += "<trt:Profiles token=\"" + p.token + "\"><tt:Name>" + p.token +
                       "</tt:Name><tt:AudioEncoderConfiguration><tt:Encoding>G711</tt:Encoding>"
                       "</tt:AudioEncoderConfiguration></trt:Profiles>";
            }
        }
        return out;
    }

    bool hasProfile(const std::string& token) const {
        for (const auto& p : options.profiles) {
            if (p.token == token) return true;
        }
        return false;
    }

    // Builds the default answer when the reply table has none. Operations that need no profile
    // come first; everything after them must name a known ProfileToken, so an unknown operation
    // without one gets the NoProfile fault before it can reach the last line.
    Reply generated(const std::string& op, bool media2, const std::string& xml) const {
        const std::string ns = media2 ? "tr2" : "trt";
        if (op == "GetSystemDateAndTime") {
            // Flooring to whole days gives the calendar date, and what is left is the time of day.
            // A time of 13:07:09 is written as 13, 7 and 9, without leading zeros.
            auto days = std::chrono::floor<std::chrono::days>(options.deviceDate);
            std::chrono::year_month_day ymd{days};
            std::chrono::hh_mm_ss hms{options.deviceDate - days};
            auto n = [](auto v) { return std::to_string(static_cast<long long>(v)); };
            return reply(
                200, envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP"
                              "</tt:DateTimeType><tt:UTCDateTime><tt:Time><tt:Hour>" +
                              n(hms.hours().count()) + "</tt:Hour><tt:Minute>" + n(hms.minutes().count()) +
                              "</tt:Minute><tt:Second>" + n(hms.seconds().count()) +
                              "</tt:Second></tt:Time><tt:Date><tt:Year>" + n(int(ymd.year())) +
                              "</tt:Year><tt:Month>" + n(unsigned(ymd.month())) + "</tt:Month><tt:Day>" +
                              n(unsigned(ymd.day())) +
                              "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
                              "</tds:GetSystemDateAndTimeResponse>"));
        }
        if (op == "GetDeviceInformation") {
            return reply(
                200, envelope("<tds:GetDeviceInformationResponse><tds:Manufacturer>" + options.manufacturer +
                              "</tds:Manufacturer><tds:Model>FC-1</tds:Model><tds:FirmwareVersion>1.0"
                              "</tds:FirmwareVersion><tds:SerialNumber>SN1</tds:SerialNumber><tds:HardwareId>"
                              "HW1</tds:HardwareId></tds:GetDeviceInformationResponse>"));
        }
        if (op == "GetServices") {
            // Plays a device that lacks GetServices, so the client has to fall back on
            // GetCapabilities.
            if (!options.getServices)
                return fault(500, "Receiver", "ActionNotSupported", "Action Not Implemented");
            auto service = [&](const std::string& ns, const std::string& path) {
                return "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace><tds:XAddr>" +
                       serviceURL(path) +
                       "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version>"
                       "</tds:Service>";
            };
            // The device and events services are listed whatever the options; the two media
            // services appear only when switched on.
            std::string body = "<tds:GetServicesResponse>" +
                               service("http://www.onvif.org/ver10/device/wsdl", "/onvif/device_service");
            if (options.media1) body += service("http://www.onvif.org/ver10/media/wsdl", "/onvif/media");
            if (options.media2) body += service("http://www.onvif.org/ver20/media/wsdl", options.media2Path);
            body += service("http://www.onvif.org/ver10/events/wsdl", "/onvif/events");
            return reply(200, envelope(body + "</tds:GetServicesResponse>"));
        }
        if (op == "GetCapabilities") {
            // Only the Media1 address is given here. A client learns of Media2 from GetServices
            // alone.
            std::string media = options.media1 ? "<tt:Media><tt:XAddr>" + serviceURL("/onvif/media") +
                                                     "</tt:XAddr></tt:Media>"
                                               : "";
            return reply(
                200, envelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>" +
                              serviceURL("/onvif/device_service") +
                              "</tt:XAddr></tt:Device><tt:Events><tt:XAddr>" + serviceURL("/onvif/events") +
                              "</tt:XAddr></tt:Events>" + media +
                              "</tds:Capabilities></tds:GetCapabilitiesResponse>"));
        }
        if (op == "GetProfiles") {
            return reply(200, envelope("<" + ns + ":GetProfilesResponse>" + profilesXML(media2) + "</" + ns +
                                       ":GetProfilesResponse>"));
        }
        const std::string token = elementText(xml, "ProfileToken").value_or("");
        if (!hasProfile(token)) return fault(400, "Sender", "NoProfile", "No such profile");
        // hostPort() is not used because it would add the HTTP port, while the stream URI has its
        // own.
        std::string host = options.reportedHost.empty() ? "127.0.0.1" : options.reportedHost;
        if (op == "GetStreamUri") {
            std::string credentials = options.credentialsInStreamURI ? "camuser:campass@" : "";
            std::string uri = "rtsp://" + credentials + host + ":8554/stream/" + token;
            // Media2 puts Uri straight into the response, while Media1 wraps it in MediaUri. The
            // snapshot answer below differs in the same way.
            if (media2)
                return reply(200, envelope("<tr2:GetStreamUriResponse><tr2:Uri>" + uri +
                                           "</tr2:Uri>"
                                           "</tr2:GetStreamUriResponse>"));
            return reply(200, envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + uri +
                                       "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>"));
        }
        if (op == "GetSnapshotUri") {
            std::string uri = scheme() + hostPort() + "/snap/" + token + ".jpg";
            if (media2)
                return reply(200, envelope("<tr2:GetSnapshotUriResponse><tr2:Uri>" + uri +
                                           "</tr2:Uri>"
                                           "</tr2:GetSnapshotUriResponse>"));
            return reply(200, envelope("<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>" + uri +
                                       "</tt:Uri></trt:MediaUri></trt:GetSnapshotUriResponse>"));
        }
        return fault(400, "Sender", "ActionNotSupported", "Unknown operation");
    }

    std::string rewriteHosts(const std::string& body) const {
        static const std::regex httpHost(R"(http://\d+\.\d+\.\d+\.\d+(:\d+)?)");
        static const std::regex rtspHost(R"(rtsp://\d+\.\d+\.\d+\.\d+)");
        std::string out = std::regex_replace(body, httpHost, "http://127.0.0.1:" + std::to_string(port));
        return std::regex_replace(out, rtspHost, "rtsp://127.0.0.1");
    }

    // Works on its own copy, so the table entry keeps its text for the next request. Generated
    // replies do not pass through here, as they are built with this device's URLs from the start.
    Reply fromTable(Reply reply) const {
        if (options.rewriteReplyHosts) reply.body = rewriteHosts(reply.body);
        return reply;
    }

    // Turns one request into a reply. The order decides what tests see: the request is logged and
    // the hook called first, then credentials are checked, then the table is searched, and only
    // then is an answer generated. Refused requests are therefore in the log too.
    Reply answer(const http::request<http::string_body>& req) {
        const std::string& xml = req.body();
        auto [op, prefix] = bodyOperation(xml);
        // The service is told from the operation's prefix, not from the request path, so a Media2
        // client has to use tr2 as its prefix.
        const bool media2 = prefix == "tr2:";
        const bool mediaOperation = op == "GetProfiles" || op == "GetStreamUri" || op == "GetSnapshotUri";
        // Media operations get a service name in front, as in media2.GetProfiles; others keep
        // their plain name. The log, the hook and the reply table all use this key.
        std::string key = mediaOperation ? std::string(media2 ? "media2." : "media1.") + op : op;
        Request r{key, std::string(req[http::field::authorization]), false, false, ""};
        // Checked even when no token is required, so that the log shows whether the client sent a
        // valid one.
        bool tokenValid = checkToken(xml, r);
        r.tokenValid = tokenValid;
        std::function<void(const std::string&)> h;
        {
            std::lock_guard lock(mutex);
            log.push_back(r);
            // The hook is copied under the lock and called after its release, so it may itself
            // call requests() or onRequest() without a deadlock. It runs on the server thread, and
            // while it blocks no connection moves on.
            h = hook;
        }
        if (h) h(key);
        // The clock can be read without credentials, because a client may need the device's time
        // to fill in the token's Created field.
        if (op != "GetSystemDateAndTime") {
            if (auto challenge = checkHTTP(req)) return *challenge;
            if (options.requireToken && !tokenValid) {
                return fault(400, "Sender", "NotAuthorized", "Sender not Authorized");
            }
        }
        // The entry for a single profile wins over the general one: media1.GetStreamUri#main is
        // looked up before media1.GetStreamUri.
        if (mediaOperation) {
            if (auto it = options.replies.find(key + "#" + elementText(xml, "ProfileToken").value_or(""));
                it != options.replies.end()) {
                return fromTable(it->second);
            }
        }
        if (auto it = options.replies.find(key); it != options.replies.end()) return fromTable(it->second);
        // With onlyReplies the table is the whole device, and nothing is generated for a missing
        // entry.
        if (options.onlyReplies)
            return fault(400, "Receiver", "ActionNotSupported", "Optional Action Not Implemented");
        if ((media2 && !options.media2) || (mediaOperation && !media2 && !options.media1)) {
            return fault(400, "Sender", "ActionNotSupported", "No such service");
        }
        return generated(op, media2, xml);
    }

    // Sets up the plain or TLS stream and hands it to serveOn by reference. The stream lives in
    // this coroutine's frame, which stays until serveOn has finished.
    asio::awaitable<void> serve(tcp::socket socket) {
        if (!options.tls) {
            beast::tcp_stream stream(std::move(socket));
            co_await serveOn(stream);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tlsContext);
        auto [ec] =
            co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        // A failed handshake, for example when the client rejects the certificate, ends this
        // connection only.
        if (ec) co_return;
        co_await serveOn(stream);
    }

    template <class Stream>
    asio::awaitable<void> serveOn(Stream& stream) {
        // Kept across requests, since a read may take in the first bytes of the next request, and
        // they must not be lost.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            auto [ec, n] =
                co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
            (void)n;
            // Also the normal end, when the client closes the connection.
            if (ec) co_return;
            Reply reply = answer(req);
            asio::steady_timer timer(beast::get_lowest_layer(stream).get_executor());
            // Sends nothing and keeps the connection open, so that the client's own timeout has to
            // end the wait.
            if (reply.mode == Mode::stall) {
                timer.expires_after(std::chrono::hours(1));
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            if (reply.mode == Mode::closeEarly) {
                // Promises 1000 bytes, sends 13 of them and closes by returning, which leaves the
                // client with a cut-off body.
                std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<env:Envelope";
                co_await asio::async_write(stream, asio::buffer(partial),
                                           asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            if (reply.mode == Mode::dribbleHeader) {
                std::string head =
                    "HTTP/1.1 " + std::to_string(reply.status) +
                    " OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                    std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
                // Splits off the tail of the header that goes out byte by byte. With a 150-byte
                // head and dribbledBytes 10, the first piece has 140 bytes and ten single bytes
                // follow, with one interval before each. The min keeps the subtraction from
                // wrapping; a count at or above the head's size leaves the first piece empty and
                // dribbles the whole header.
                const std::size_t atOnce = head.size() - std::min(reply.dribbledBytes, head.size());
                std::vector<std::string> pieces{head.substr(0, atOnce)};
                for (std::size_t i = atOnce; i < head.size(); ++i) pieces.push_back(head.substr(i, 1));
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    if (i > 0) {
                        timer.expires_after(reply.dribbleInterval);
                        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                    }
                    auto [e, m] = co_await asio::async_write(stream, asio::buffer(pieces[i]),
                                                             asio::as_tuple(asio::use_awaitable));
                    (void)m;
                    if (e) co_return;
                }
                co_await asio::async_write(stream, asio::buffer(reply.body),
                                           asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            // These modes send a fixed 200 head and filler, and ignore the reply's status, headers
            // and body.
            if (reply.mode == Mode::drip || reply.mode == Mode::endlessHeaders ||
                reply.mode == Mode::hugeBody) {
                // For endlessHeaders no blank line follows the status line, so the header section
                // never ends and each filler chunk is one more header.
                std::string head = reply.mode == Mode::hugeBody
                                       ? "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\n";
                if (reply.mode == Mode::drip) head += "Content-Length: 100000\r\n\r\n";
                auto [we, wn] = co_await asio::async_write(stream, asio::buffer(head),
                                                           asio::as_tuple(asio::use_awaitable));
                (void)wn;
                if (we) co_return;
                std::string chunk = reply.mode == Mode::endlessHeaders
                                        ? "X-Filler: " + std::string(1000, 'a') + "\r\n"
                                    : reply.mode == Mode::hugeBody ? std::string(65536, ' ')
                                                                   : std::string(1, ' ');
                // A client that gives up makes the write fail, which ends the loop early; the
                // bound stops it for one that reads on. A drip of one byte each 20 ms would need
                // over half an hour for its 100000 bytes, and hugeBody reaches its promised length
                // after 15259 chunks.
                for (int i = 0; i < 200000; ++i) {
                    auto [e, m] = co_await asio::async_write(stream, asio::buffer(chunk),
                                                             asio::as_tuple(asio::use_awaitable));
                    (void)m;
                    if (e) co_return;
                    if (reply.mode == Mode::drip) {
                        timer.expires_after(std::chrono::milliseconds(20));
                        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                    }
                }
                co_return;
            }
            http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
            res.set(http::field::content_type, "application/soap+xml; charset=utf-8");
            // insert keeps headers of the same name side by side. With set, the second
            // WWW-Authenticate challenge would replace the first.
            for (const auto& [k, v] : reply.headers) res.insert(k, v);
            res.body() = reply.body;
            res.keep_alive(req.keep_alive());
            // Works out Content-Length from the body, so it must come after the body is set.
            res.prepare_payload();
            auto [we, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
            (void)wn;
            if (we || !res.keep_alive()) co_return;
        }
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // Each connection gets its own coroutine, so one that stalls or drips does not hold up
            // new ones.
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

// Makes the device ready before returning: TLS setup, then bind and listen, then the thread. A
// client may connect at once, as the system queues connections on a listening socket until the
// accept loop runs.
FakeONVIFDevice::FakeONVIFDevice(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (impl_->options.tls) {
        auto [cert, key] = makeLoopbackCertificate();
        // Kept so that certificatePEM() can hand it to a client that has to trust this device.
        impl_->certificatePEM = cert;
        impl_->tlsContext.use_certificate_chain(asio::buffer(cert));
        impl_->tlsContext.use_private_key(asio::buffer(key), ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // The system chose the port at bind. It is stored before the thread starts and never changed,
    // so both sides read it without the lock.
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeONVIFDevice::~FakeONVIFDevice() {
    // Leaves suspended coroutines where they are, even one in an hour-long stall, so the join does
    // not wait for them. The thread has to end before impl_ is freed.
    impl_->io.stop();
    impl_->thread.join();
}

FakeONVIFDevice::Reply FakeONVIFDevice::reply(int status, std::string body, Mode mode,
                                              std::vector<std::pair<std::string, std::string>> headers) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.mode = mode;
    r.headers = std::move(headers);
    return r;
}

std::uint16_t FakeONVIFDevice::port() const {
    return impl_->port;
}
std::string FakeONVIFDevice::deviceURL() const {
    // Always the loopback address, whatever reportedHost says, so that the client's first request
    // gets here.
    return std::string(impl_->options.tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port) + "/onvif/device_service";
}
std::string FakeONVIFDevice::certificatePEM() const {
    return impl_->certificatePEM;
}
std::vector<FakeONVIFDevice::Request> FakeONVIFDevice::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}
std::vector<std::string> FakeONVIFDevice::operations() const {
    std::vector<std::string> out;
    // requests() takes the lock and returns a copy. This method must not hold the mutex itself, as
    // std::mutex cannot be locked twice by one thread.
    for (const auto& r : requests()) out.push_back(r.operation);
    return out;
}
void FakeONVIFDevice::onRequest(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any earlier hook, and an empty function turns it off. A request that has already
    // copied the old hook still calls it.
    impl_->hook = std::move(hook);
}
std::string FakeONVIFDevice::rewriteHosts(const std::string& body) const {
    return impl_->rewriteHosts(body);
}

}  // namespace zt::test

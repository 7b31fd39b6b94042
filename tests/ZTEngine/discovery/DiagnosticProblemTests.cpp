// The problem vocabulary and the two translation tables, as tables: every ONVIF
// failure and every RTSP client failure at every stage.
#include <gtest/gtest.h>

#include <set>

#include "ZTEngine/discovery/DiagnosticProblem.hpp"

namespace zt {
namespace {

using P = DiagnosticProblem;
using S = DiagnosticStage;
using F = RTSPClient::Failure;
using Model = std::optional<std::string>;

TEST(DiagnosticProblemTest, RawValuesAreTheCaseNamesInOrder) {
    const std::vector<std::string> expected = {"invalidAddress",
                                               "hostUnreachable",
                                               "portClosed",
                                               "localNetworkDenied",
                                               "timeout",
                                               "authRejected",
                                               "authMethodUnsupported",
                                               "accountLocked",
                                               "tapoCameraAccountRequired",
                                               "noProfiles",
                                               "rtspDisabled",
                                               "unsupportedCodec",
                                               "tooManySessions",
                                               "certificateChanged",
                                               "secureConnectionFailed",
                                               "portExpectsRTSPS",
                                               "portWithoutTLS",
                                               "noKeyframe",
                                               "decoderError",
                                               "badParameterSets",
                                               "keychain",
                                               "alreadyAdded",
                                               "unexpected"};
    const auto& all = allDiagnosticProblems();
    ASSERT_EQ(all.size(), expected.size());
    std::set<P> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(rawValue(all[i]), expected[i]);
        EXPECT_EQ(diagnosticProblem(expected[i]), all[i]);
        EXPECT_STREQ(DiagnosticProblemError(all[i]).what(), expected[i].c_str());
        std::string upper = expected[i];
        upper[0] = static_cast<char>(std::toupper(upper[0]));
        EXPECT_EQ(diagnosticProblem(upper), std::nullopt) << upper;
    }
    for (std::string_view bad : std::vector<std::string_view>{"", "keychain ", "KEYCHAIN", "unknown",
                                                              std::string_view("keychain\0", 9)}) {
        EXPECT_EQ(diagnosticProblem(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(std::hash<P>{}(P::keychain), std::hash<P>{}(P::keychain));
}

TEST(DiagnosticStageTest, RawValuesZeroToThree) {
    for (int raw = 0; raw < 4; ++raw) {
        auto stage = diagnosticStage(raw);
        ASSERT_TRUE(stage);
        EXPECT_EQ(rawValue(*stage), raw);
        EXPECT_EQ(allDiagnosticStages[static_cast<std::size_t>(raw)], *stage);
    }
    EXPECT_EQ(diagnosticStage(4), std::nullopt);
    EXPECT_EQ(diagnosticStage(-1), std::nullopt);
    EXPECT_EQ(rawValue(S::firstFrame), 3);
}

TEST(DiagnosticProblemTest, ONVIFTable) {
    struct Row {
        ONVIFError error;
        P manual;  // no model
        P tapo;    // model "Tapo C200"
    };
    const std::vector<Row> rows = {
        {ONVIFError::unreachable("connection refused"), P::hostUnreachable, P::hostUnreachable},
        {ONVIFError::notONVIF(404), P::rtspDisabled, P::rtspDisabled},
        {ONVIFError::notONVIF(std::nullopt), P::rtspDisabled, P::rtspDisabled},
        {ONVIFError::fault("ter:NotAuthorized", "Sender not authorized"), P::unexpected, P::unexpected},
        {ONVIFError::fault("ter:Account", "Locked for 30 minutes"), P::accountLocked, P::accountLocked},
        {ONVIFError::fault("ter:LOCK", "ED"), P::accountLocked, P::accountLocked},  // code then reason
        {ONVIFError::fault("ter:LOCK", " ED"), P::unexpected, P::unexpected},
        {ONVIFError::fault("", ""), P::unexpected, P::unexpected},
        {ONVIFError::malformed("no Body"), P::unexpected, P::unexpected},
        {ONVIFError::timeout(), P::timeout, P::timeout},
        {ONVIFError::notAuthorized(), P::authRejected, P::tapoCameraAccountRequired},
        {ONVIFError::insecureAuthenticationRefused(), P::authMethodUnsupported, P::authMethodUnsupported},
        {ONVIFError::noProfiles(), P::noProfiles, P::noProfiles},
        {ONVIFError::noStreamURI(), P::rtspDisabled, P::rtspDisabled},
    };
    std::set<ONVIFError::Kind> covered;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error.what());
        covered.insert(row.error.kind());
        EXPECT_EQ(onvifProblem(row.error, std::nullopt), row.manual);
        EXPECT_EQ(onvifProblem(row.error, Model("Tapo C200")), row.tapo);
    }
    EXPECT_EQ(covered.size(), 9u);
}

TEST(DiagnosticProblemTest, RTSPTableAtEveryStage) {
    struct Row {
        F failure;
        std::array<P, 4> byStage;  // reach, signIn, streams, firstFrame; manual camera
    };
    auto all = [](P p) { return std::array<P, 4>{p, p, p, p}; };
    const std::vector<Row> rows = {
        {F::tls(-9807), all(P::secureConnectionFailed)},
        {F::certificateMismatch("ab:cd"), all(P::certificateChanged)},
        {F::requestTimeout("PLAY"), {P::timeout, P::timeout, P::timeout, P::noKeyframe}},
        {F::requestTimeout("DESCRIBE"), {P::timeout, P::timeout, P::timeout, P::noKeyframe}},
        {F::status(403, "Forbidden", "DESCRIBE"), all(P::authRejected)},
        {F::status(403, "Account LOCKED", "DESCRIBE"), all(P::accountLocked)},
        {F::status(403, "user is locked out", "SETUP"), all(P::accountLocked)},
        {F::status(423, "Whatever", "DESCRIBE"), all(P::accountLocked)},
        {F::status(404, "Not Found", "DESCRIBE"), all(P::rtspDisabled)},
        {F::status(461, "Unsupported Transport", "SETUP"), all(P::rtspDisabled)},
        {F::status(453, "Not Enough Bandwidth", "SETUP"), all(P::tooManySessions)},
        {F::status(500, "Internal Server Error", "PLAY"), all(P::unexpected)},
        {F::status(401, "Unauthorized", "DESCRIBE"), all(P::unexpected)},
        {F::unsupportedCodec({"MP4V-ES"}), all(P::unsupportedCodec)},
        {F::protocolViolation("bad status line"), all(P::unexpected)},
        {F::network("Broken pipe"), all(P::hostUnreachable)},
        {F::connectionRefused(), {P::portClosed, P::rtspDisabled, P::rtspDisabled, P::rtspDisabled}},
        {F::hostUnreachable(), all(P::hostUnreachable)},
        {F::localNetworkDenied(), all(P::localNetworkDenied)},
        {F::connectTimeout(), all(P::timeout)},
        {F::credentialsRequired(), all(P::authRejected)},
        {F::authenticationRejected(), all(P::authRejected)},
        {F::unsupportedAuthentication(), all(P::authMethodUnsupported)},
        {F::unsupportedTransport(), all(P::rtspDisabled)},
        {F::noVideoTrack(), all(P::noProfiles)},
        {F::dataTimeout(), {P::hostUnreachable, P::hostUnreachable, P::hostUnreachable, P::noKeyframe}},
        {F::closedByPeer(), {P::hostUnreachable, P::hostUnreachable, P::hostUnreachable, P::noKeyframe}},
        {F::cancelled(), all(P::unexpected)},
        {F::notRTSPServer("HTTP/1.1 400 Bad Request"), all(P::rtspDisabled)},
        {F::tlsExpected(), all(P::portExpectsRTSPS)},
        {F::notTLS(), all(P::portWithoutTLS)},
    };
    std::set<F::Kind> covered;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failure.description());
        covered.insert(row.failure.kind());
        for (auto stage : allDiagnosticStages) {
            SCOPED_TRACE(rawValue(stage));
            auto expected = row.byStage[static_cast<std::size_t>(rawValue(stage))];
            EXPECT_EQ(rtspProblem(row.failure, stage, std::nullopt), expected);
            // An ONVIF camera whose model is not a Tapo reads the same.
            EXPECT_EQ(rtspProblem(row.failure, stage, Model("IPC-HDW2431")), expected);
            // A Tapo model changes only the refused sign-ins.
            auto tapo = expected == P::authRejected ? P::tapoCameraAccountRequired : expected;
            EXPECT_EQ(rtspProblem(row.failure, stage, Model("TAPO C310")), tapo);
        }
    }
    EXPECT_EQ(covered.size(), 22u) << "every client failure has a row";
}

TEST(DiagnosticProblemTest, TextTestsFoldCaseAndTakeAnyBytes) {
    struct Row {
        std::string reason;
        Model model;
        P expected;
    };
    const std::vector<Row> rows = {
        {"LoCkEd", std::nullopt, P::accountLocked},
        {"\xff\xfe locked \xc3", std::nullopt, P::accountLocked},  // ill-formed UTF-8 around the word
        {"Verboten – gesperrt", std::nullopt, P::authRejected},
        {"ＬＯＣＫＥＤ", std::nullopt, P::authRejected},  // full-width letters are other letters
        {"", Model("tApO"), P::tapoCameraAccountRequired},
        {"Forbidden", Model("Tapo\u00A0C200"), P::tapoCameraAccountRequired},
        {"Forbidden", Model("T-apo"), P::authRejected},
        {"Forbidden", Model(""), P::authRejected},
        {"Forbidden", Model(std::string("ta\0po", 5)), P::authRejected},
        {"lock\u0130ed", std::nullopt, P::authRejected},  // dotted capital I is no "k"-word match
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(rtspProblem(F::status(403, row.reason, "DESCRIBE"), S::streams, row.model), row.expected);
    }
}

}  // namespace
}  // namespace zt

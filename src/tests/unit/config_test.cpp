/*
 * Holds the configuration embedded in the program to literal expectations, then exercises the code
 * that reads and applies it. built_config parses the embedded text afresh for each caller, and the
 * resulting AppConfig feeds the policy builder, the capability check and the updater key reader.
 * Other tests hand these functions small JSON texts, policies or base64 strings to pin their
 * refusals and error messages. The tests that decode base64 call sodium_init first.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "lib/app_config.hpp"
#include "lib/app_context.hpp"
#include "web_update/minisign.hpp"

namespace corvane {
namespace generated {
extern const std::string_view kConfigText;
extern const std::string_view kBridgeScript;
}  // namespace generated
namespace {

// Uses EXPECT because a fatal gtest assertion needs a function returning void. After a parse
// failure the test is marked failed but continues with a default AppConfig, so callers must assert
// a size before they index.
AppConfig built_config() {
    auto cfg = parse_app_config(generated::kConfigText);
    EXPECT_TRUE(cfg.ok()) << (cfg.ok() ? "" : cfg.error());
    return cfg.ok() ? *cfg : AppConfig{};
}

TEST(Configuration, IdentityAndWindow) {
    AppConfig cfg = built_config();
    EXPECT_EQ(cfg.product_name, "Tavex Corvane");
    EXPECT_EQ(cfg.version, "0.2.2");
    EXPECT_EQ(cfg.package.version, "0.2.2");
    EXPECT_EQ(cfg.package.internal_name, "corvane-desktop");
    EXPECT_EQ(cfg.bridge.identifier, "com.tavex.corvane");
    EXPECT_EQ(cfg.bridge.app_origin, "corvane://localhost");
    ASSERT_EQ(cfg.windows.size(), 1u);
    const WindowConfig& w = cfg.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_FALSE(w.create_at_start);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 840));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(960, 640));
    EXPECT_EQ(w.title, "Tavex Corvane");
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable);
    EXPECT_EQ(w.page, "index.html");
}

TEST(Configuration, ContentSecurityPolicyText) {
    AppConfig cfg = built_config();
    const std::string domain = CORVANE_TEST_BACKEND_DOMAIN;
    const std::string port = CORVANE_TEST_LOCAL_BACKEND_PORT;
    const std::string h1 = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
    const std::string h2 = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";
    // Directives come out in alphabetical order, and the hashes follow the configured script-src
    // sources in the order they were passed. The whole text is compared, so one added source or a
    // changed order fails here.
    EXPECT_EQ(build_csp(cfg.csp, {h1, h2}),
              "base-uri 'self'; "
              "connect-src 'self' ipc://localhost http://ipc.localhost blob: https://*." + domain + " wss://*." +
                  domain + " http://127.0.0.1:" + port + " ws://127.0.0.1:" + port + "; "
              "default-src 'self'; font-src 'self' data:; form-action 'none'; frame-src 'none'; "
              "img-src 'self' data: blob:; object-src 'none'; "
              "script-src 'self' 'wasm-unsafe-eval' " + h1 + " " + h2 + "; "
              "style-src 'self' 'unsafe-inline'; worker-src 'self' blob:");
    EXPECT_EQ(build_csp(cfg.csp, {}).find("sha256"), std::string::npos);
}

// A backend passes when connect-src covers both its HTTP origin and the matching WebSocket one.
// Scheme case and path are ignored, :443 equals the https default, and "*." stands for one or more
// labels: a.b.supabase.co passes, supabase.co does not.
TEST(Configuration, ThePolicyAdmitsABackendOnlyWithItsRealtimeOrigin) {
    const std::vector<CspDirective> csp = {
        {"default-src", {"'self'"}},
        {"connect-src",
         {"'self'", "ipc://localhost", "blob:", "https://*.supabase.co", "wss://*.supabase.co", "http://127.0.0.1:54421",
          "ws://127.0.0.1:54421"}},
    };
    struct Row {
        const char* url;
        bool admitted;
    };
    const Row rows[] = {
        {"http://127.0.0.1:54421", true},
        {"http://127.0.0.1:54421/", true},
        {"HTTP://127.0.0.1:54421/base", true},
        {"https://abcd.supabase.co", true},
        {"https://abcd.supabase.co:443", true},
        {"https://a.b.supabase.co/", true},
        {"http://127.0.0.1:55300", false},  // another local port
        {"http://localhost:54421", false},   // another host name for the same place
        {"https://supabase.co", false},      // the domain itself is no sub-domain
        {"https://evilsupabase.co", false},
        {"https://abcd.supabase.co:8443", false},
        {"http://abcd.supabase.co", false},  // plain http to the hosted backend
        {"https://abcd.supabase.co.evil.net", false},
        {"ftp://127.0.0.1:54421", false},
        {"127.0.0.1:54421", false},
    };
    for (const Row& r : rows) EXPECT_EQ(check_backend_admitted(csp, r.url).ok(), r.admitted) << r.url;
    // Both origins are needed: without the realtime one the page signs in and never updates live.
    const std::vector<CspDirective> http_only = {{"connect-src", {"http://127.0.0.1:54421"}}};
    auto refused = check_backend_admitted(http_only, "http://127.0.0.1:54421");
    ASSERT_FALSE(refused.ok());
    // The realtime origin keeps host and port and swaps http for ws; the message must name it so
    // the absent policy entry can be found.
    EXPECT_NE(refused.error().find("ws://127.0.0.1:54421"), std::string::npos) << refused.error();
}

TEST(Configuration, CapabilityOfTheMainWindow) {
    AppConfig cfg = built_config();
    const Capability& cap = cfg.capability;
    struct Row {
        const char* op;
        const char* window;
        bool app_origin;
        bool allowed;
    };
    // Operation, window and origin must all match. The two refused window.minimize rows show this
    // by changing one input each from the allowed first row: the window label, then the origin
    // flag.
    const Row rows[] = {
        {"window.minimize", "main", true, true},
        {"window.toggle_maximize", "main", true, true},
        {"window.internal_toggle_maximize", "main", true, true},
        {"window.close", "main", true, true},
        {"window.start_dragging", "main", true, true},
        {"window.is_maximized", "main", true, true},
        {"dialog.open", "main", true, true},
        {"dialog.save", "main", true, true},
        {"fs.write_file", "main", true, true},
        {"opener.open_url", "main", true, true},
        {"dialog.message", "main", true, false},
        {"dialog.ask", "main", true, false},
        {"dialog.confirm", "main", true, false},
        {"fs.remove", "main", true, false},
        {"window.minimize", "other", true, false},
        {"window.minimize", "main", false, false},
        {"web_update_status", "main", true, false},  // the own commands have no entry
    };
    for (const Row& r : rows) EXPECT_EQ(cap.allows(r.op, r.window, r.app_origin), r.allowed) << r.op << " " << r.window;
    EXPECT_EQ(cap.fs_allow, (std::vector<std::string>{"$DOWNLOADS", "$DOWNLOADS/**"}));
    EXPECT_EQ(cap.opener_allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Configuration, UpdaterKeyIsAMinisignPublicKeyFile) {
    // The result is 0 on the first call, 1 when already initialised and -1 on failure, so this
    // holds whichever test runs first.
    ASSERT_GE(sodium_init(), 0);
    AppConfig cfg = built_config();
    // operator[] inserts a null for an absent key, which is why the object check has to come
    // before the fields are read.
    const auto& updater = cfg.plugins["updater"];
    ASSERT_TRUE(updater.is_object());
    EXPECT_EQ(updater["endpoints"], nlohmann::ordered_json::array());
    EXPECT_EQ(updater["requireSignedVersion"], true);
    std::string pubkey = updater["pubkey"].get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);
    auto file = decode_base64_text(pubkey);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->rfind("untrusted comment: ", 0), 0u);
    EXPECT_TRUE(parse_minisign_public_key(*file).ok());
}

TEST(Configuration, TheBridgeScriptCarriesTheSharedNames) {
    std::string script(generated::kBridgeScript);
    EXPECT_NE(script.find("'__CORVANE_BRIDGE__'"), std::string::npos);
    EXPECT_NE(script.find("'ipc://localhost'"), std::string::npos);
    EXPECT_NE(script.find("'data-corvane-drag-region'"), std::string::npos);
    // A placeholder left in the script would mean its substitution did not happen. The marker is
    // joined at run time, so it does not appear whole in this source.
    EXPECT_EQ(script.find('@' + std::string("bridgeGlobal@")), std::string::npos);
}

TEST(Configuration, ReadingReportsTheFirstProblem) {
    // Parsing stops at the first problem: "{}" lacks more than the bridge section, yet the bridge
    // is what gets reported. The messages are compared in full.
    const std::pair<const char*, const char*> rows[] = {
        {"[", "the configuration is not valid JSON"},
        {"{}", "configuration.bridge is missing"},
        {R"({"bridge":{"appOrigin":1}})", "bridge.appOrigin must be a string"},
    };
    for (const auto& [text, message] : rows) {
        auto cfg = parse_app_config(text);
        ASSERT_FALSE(cfg.ok()) << text;
        EXPECT_EQ(cfg.error(), message) << text;
    }
}

TEST(Configuration, AScopeTheShellCannotApplyIsRefused) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(generated::kConfigText);
    doc["capability"]["scopes"]["fs"]["allow"] = {"$HOME/**"};
    auto fs = parse_app_config(doc.dump());
    ASSERT_FALSE(fs.ok());
    EXPECT_NE(fs.error().find("$HOME/**"), std::string::npos) << fs.error();
    // Starts again from the built text; with the earlier fs edit still in place, the refusal below
    // would prove nothing about the opener scope.
    doc = nlohmann::ordered_json::parse(generated::kConfigText);
    doc["capability"]["scopes"]["opener"]["allow"] = {"*"};
    EXPECT_FALSE(parse_app_config(doc.dump()).ok());
}

TEST(Configuration, Base64TextIsStrict) {
    ASSERT_GE(sodium_init(), 0);
    EXPECT_EQ(*decode_base64_text("  aGVsbG8=\n"), "hello");
    // U+3000 and U+00A0 are trimmed like ASCII white space. The literal is split because the "a"
    // that follows is a hex digit and would be taken into the \x80 escape.
    EXPECT_EQ(*decode_base64_text("\xE3\x80\x80" "aGVsbG8=" "\xC2\xA0"), "hello");
    EXPECT_FALSE(decode_base64_text("aGVsbG8").ok());     // padding missing
    // Seven characters carry 42 bits for the 40 bits of "hello", so the last two must be zero. "8"
    // is 60 (111100) and fits; "9" is 61 (111101) and leaves a set bit.
    EXPECT_FALSE(decode_base64_text("aGVsbG9=").ok());    // non-canonical final bits
    EXPECT_FALSE(decode_base64_text("aGVs bG8=").ok());   // white space inside
    EXPECT_FALSE(decode_base64_text("aGVsbG8=x").ok());
    EXPECT_FALSE(decode_base64_text("/w==").ok());        // decodes to 0xFF: not UTF-8
}

}  // namespace
}  // namespace corvane

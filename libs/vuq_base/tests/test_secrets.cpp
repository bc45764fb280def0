// Which property names hold credentials, and passwords inside URL-like texts.

#include "vuq_base/secrets.hpp"

#include <gtest/gtest.h>

namespace {

using vuq_base::secrets::is_secret_name;
using vuq_base::secrets::mask_assignments;
using vuq_base::secrets::mask_json_members;
using vuq_base::secrets::mask_text;
using vuq_base::secrets::mask_url_credentials;

// The one table of names that are and are not credentials, for properties, structure fields and
// URL query parameters alike.
TEST(Secrets, CredentialPropertyNames) {
    struct Case {
        const char* name;
        bool secret;
    };
    const Case cases[] = {
        // Passwords under their usual names (souphttpsrc, rtspsrc, rtmp2src, srtsrc, shout2send).
        {"user-pw", true},
        {"proxy-pw", true},
        {"password", true},
        {"keystore-password", true},
        {"ProxyPassword", true},
        {"passwd", true},
        {"passphrase", true},
        {"pass", true},
        {"userpass", true},
        {"client-secret", true},
        {"client_secret", true},
        {"secure-token", true},
        {"auth_token", true},
        {"cookies", true},
        {"pwd", true},
        {"credential", true},
        {"credentials", true},
        {"X-Amz-Credential", true},
        // Names of any case and separators that end in a credential word (URL query parameters).
        {"apikey", true},
        {"api-key", true},
        {"API_KEY", true},
        {"apiKeys", true},
        {"authtoken", true},
        {"accesstoken", true},
        {"access-token", true},
        {"refresh_token", true},
        {"auth", true},
        {"oauth", true},
        {"authorization", true},
        {"Authorization", true},
        {"sig", true},
        {"signature", true},
        {"X-Amz-Signature", true},
        {"secretaccesskey", true},
        {"private-key", true},
        {"password-file", true},
        {"token-id", true},
        // Keys only where they are credentials.
        {"key", true},
        {"Key", true},
        {"keys", true},
        {"stream-key", true},
        {"streamkey", true},
        {"srtp-key", true},
        {"access_key", true},
        {"key-int-max", false},
        {"keyframe-interval", false},
        {"keyframe-max-dist", false},
        {"pbkeylen", false},
        {"key-frame-interval", false},
        {"color-key", false},
        {"monkey", false},
        // Names that only look alike, and ordinary ones: stream ids, factories, file properties.
        {"streamid", false},
        {"stream-id", false},
        {"user-id", false},
        {"username", false},
        {"user-agent", false},
        {"multipass-mode", false},
        {"passthrough", false},
        {"authentication", false},
        {"author", false},
        {"signal", false},
        {"design", false},
        {"location", false},
        {"tokenizer-mode", false},
        {"address", false},
        {"x264enc", false},
        {"ximagesrc", false},
        {"souphttpsrc", false},
        {"max-size-time", false},
        {"speed-preset", false},
        {"bitrate", false},
        {"display-name", false},
        {"", false},
        {"-_-", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_secret_name(c.name), c.secret) << c.name;
    }
}

TEST(Secrets, PasswordsInUrlsAreMasked) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"rtsp://admin:hunter2@cam.local:554/stream", "rtsp://admin:***@cam.local:554/stream"},
        {"location=\"http://u:p@host/x\" user-id=\"u\"", "location=\"http://u:***@host/x\" user-id=\"u\""},
        // Passwords holding the characters that end other parts of a URL are hidden whole.
        {"rtmp://user:p@ss/w?rd@live.example/app", "rtmp://user:***@live.example/app"},
        {"srt://:secret@[::1]:7001", "srt://:***@[::1]:7001"},
        // Two URLs in one line.
        {"from http://a:1@x to http://b:2@y", "from http://a:***@x to http://b:***@y"},
        // Nothing to hide: no user information, a user without password, an "@" in the path.
        {"http://host:8080/path", "http://host:8080/path"},
        {"rtsp://admin@cam/stream", "rtsp://admin@cam/stream"},
        {"http://host/a:b@c", "http://host/a:b@c"},
        {"mail me at a:b@c", "mail me at a:b@c"},
        {"", ""},
        // Credentials in the query (srtsrc, rtmp2sink, ristsrc): the value up to "&", ";" or "#".
        {"srt://127.0.0.1:9?passphrase=PW&mode=caller", "srt://127.0.0.1:9?passphrase=***&mode=caller"},
        {"srt://h:9?mode=caller&passphrase=P@ss?w/rd", "srt://h:9?mode=caller&passphrase=***"},
        {"rtmp://h/app?user=u&pwd=x;token=t#frag", "rtmp://h/app?user=u&pwd=***;token=***#frag"},
        {"http://u:p@h/x?api-key=K&key-int-max=5&key=9", "http://u:***@h/x?api-key=***&key-int-max=5&key=***"},
        {"uri=\\\"srt://h:9?passphrase=PW\\\"", "uri=\\\"srt://h:9?passphrase=***\\\""},
        {"srt://h:9?streamid=abc&pbkeylen=16&passphrase=", "srt://h:9?streamid=abc&pbkeylen=16&passphrase="},
        // Credentials under other names, of any case and separators.
        {"https://h/live?apikey=A1&authtoken=B2&accesstoken=C3&auth=D4&sig=E5&keyframe-interval=2",
         "https://h/live?apikey=***&authtoken=***&accesstoken=***&auth=***&sig=***&keyframe-interval=2"},
        {"rtmp://h/app?Signature=S&API-Key=K&access-token=T&client_secret=C&streamid=live",
         "rtmp://h/app?Signature=***&API-Key=***&access-token=***&client_secret=***&streamid=live"},
        {"https://b.s3/x?X-Amz-Credential=AK%2F1&X-Amz-Signature=ff&X-Amz-Expires=60",
         "https://b.s3/x?X-Amz-Credential=***&X-Amz-Signature=***&X-Amz-Expires=60"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_url_credentials(c.text), c.masked) << c.text;
    }
}

TEST(Secrets, CredentialMembersOfJsonAreMasked) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {R"({"user-pw":{"String":"hunter2"},"user-id":{"String":"admin"}})",
         R"({"user-pw":{"String":"***"},"user-id":{"String":"admin"}})"},
        // Unset stays visible; numbers and whole structures are hidden inside.
        {R"({"proxy-pw":{"String":null}})", R"({"proxy-pw":{"String":null}})"},
        {R"({"key": {"U32": 1234}, "key-int-max": {"U32": 30}})",
         R"({"key": {"U32": "***"}, "key-int-max": {"U32": 30}})"},
        {R"({"passphrase":"a\"b}c","x":1})", R"({"passphrase":"***","x":1})"},
        {R"({"token":["a",{"b":"c"}]})", R"({"token":["***",{"b":"***"}]})"},
        // Names that are not followed by a colon, and text that is not JSON at all.
        {R"(["user-pw","x"])", R"(["user-pw","x"])"},
        {"set \"user-pw\" later", "set \"user-pw\" later"},
        {"unclosed \"password\": \"abc", "unclosed \"password\": \"***\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_json_members(c.text), c.masked) << c.text;
    }
    EXPECT_EQ(mask_text(R"({"location":{"String":"rtsp://u:p@h/"},"user-pw":{"String":"p"}})"),
              R"({"location":{"String":"rtsp://u:***@h/"},"user-pw":{"String":"***"}})");
}

// "key" names an element's factory in the protocol (and a caps structure's media type): only a
// property of that name is a credential (the factory of every source and encoder read "***").
TEST(Secrets, OnlyAPropertyNamedKeyIsMasked) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {R"({"sources":[{"key":"ximagesrc","properties":{"key":{"String":"s3"},"xid":{"U64":5}},"pads":[]}]})",
         R"({"sources":[{"key":"ximagesrc","properties":{"key":{"String":"***"},"xid":{"U64":5}},"pads":[]}]})"},
        {R"({"encoder":{"key":"x264enc","properties":{},"caps_filter":"Any"}})",
         R"({"encoder":{"key":"x264enc","properties":{},"caps_filter":"Any"}})"},
        {R"({"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},"properties":{}})",
         R"({"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},"properties":{}})"},
        {R"({"record_file_properties":{"keys":{"String":"k"}},"key":"vuqsplitsink"})",
         R"({"record_file_properties":{"keys":{"String":"***"}},"key":"vuqsplitsink"})"},
        // Other credential names stay hidden wherever they are.
        {R"({"key":"srtsrc","passphrase":"x","api-key":"y"})", R"({"key":"srtsrc","passphrase":"***","api-key":"***"})"},
        {R"({"key":"souphttpsrc","properties":{"authToken":{"String":"t"},"keyframe-interval":{"U32":2}}})",
         R"({"key":"souphttpsrc","properties":{"authToken":{"String":"***"},"keyframe-interval":{"U32":2}}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_json_members(c.text), c.masked) << c.text;
    }
}

// Property assignments of pipeline descriptions, command lines and GStreamer structures.
TEST(Secrets, CredentialAssignmentsAreMasked) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"vuqxdgscreencast restore-token=3f2a-77 ! fakesink", "vuqxdgscreencast restore-token=*** ! fakesink"},
        {R"(pipeline: ["vuqxdgscreencast", "restore-token=3f2a-77", "!"])",
         R"(pipeline: ["vuqxdgscreencast", "restore-token=***", "!"])"},
        {"properties, restore-token=(string)3f2a, display-name=(string):1;",
         "properties, restore-token=(string)***, display-name=(string):1;"},
        {"x264enc key-int-max=30 user-pw= bitrate=5", "x264enc key-int-max=30 user-pw= bitrate=5"},
        {"souphttpsrc apikey=A authToken=B sig=C keyframe-interval=2", "souphttpsrc apikey=*** authToken=*** sig=*** keyframe-interval=2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_assignments(c.text), c.masked) << c.text;
    }
}

} // namespace

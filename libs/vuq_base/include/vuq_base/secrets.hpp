#pragma once
// Keeping credentials out of log lines and graph files: a configured password, token or key
// may show that it is set, never what it is.
//
//   if (vuq_base::secrets::is_secret_name("user-pw")) text = vuq_base::secrets::kMask;
//   vuq_base::secrets::mask_url_credentials("rtsp://admin:hunter2@cam/") // "rtsp://admin:***@cam/"
//   vuq_base::secrets::mask_url_credentials("srt://h:9?passphrase=x&mode=caller") // "srt://h:9?passphrase=***&mode=caller"
//   vuq_base::secrets::mask_assignments("src restore-token=abc ! sink")  // "src restore-token=*** ! sink"
//   vuq_base::secrets::mask_json_members(R"({"user-pw":{"String":"x"}})")  // {"user-pw":{"String":"***"}}

#include <string>
#include <string_view>

namespace vuq_base::secrets {

// What a hidden value shows instead of its text.
inline constexpr std::string_view kMask = "***";

// Whether a property, field or URL query parameter of this name holds a credential. This is the
// one rule every masking place follows (logs, graph files, reports, the property lists of the
// device monitor). With case and separators ("-", "_", ".") set aside, a name is a credential
// when it is "key", or ends in "pass", "password", "passwd", "passphrase", "pwd", "secret",
// "token", "cookie", "auth", "authorization", "sig", "signature", "credential" or a kind of key
// ("apikey", "accesskey", "privatekey", "secretkey", "authkey", "masterkey", "streamkey",
// "sessionkey", "srtpkey", "cryptokey", "encryptionkey"), a plural "s" allowed; names holding
// "password", "passwd", "passphrase" or "secret" anywhere, or a word "pw", "pwd", "token",
// "cookie" or "credential", are too. So "authtoken", "api-key" and "client_secret" are
// credentials, while "key-int-max", "keyframe-interval", "pbkeylen", "streamid" and
// "authentication" are not.
bool is_secret_name(std::string_view name);

// The text with the password of every "scheme://user:password@" replaced by kMask; the scheme,
// the user name and everything after the "@" stay. The user information reaches to the last "@"
// before white space or a quote, so a password holding "@", "/" or "?" is hidden whole. The
// values of query parameters with credential names ("?passphrase=...&", "&token=...") are
// hidden too, up to the next "&", ";" or "#".
std::string mask_url_credentials(std::string_view text);

// The text with the value of every name=value whose name is a credential hidden, as a pipeline
// description, a command line or a GStreamer structure writes properties: "restore-token=abc"
// gives "restore-token=***", "user-pw=(string)x" gives "user-pw=(string)***".
std::string mask_assignments(std::string_view text);

// The text with the value of every JSON member whose name is a credential hidden: the strings and
// numbers inside it become "***", while member names, null, true and false stay, so
// {"user-pw":{"String":"x"}} gives {"user-pw":{"String":"***"}} and an unset {"String":null}
// stays as it is. A member named "key" is hidden only where it is an element property (a member
// of "properties", or a typed value such as {"String":"x"}): elsewhere the protocol names an
// element's factory with it, {"key":"x264enc"}. Works on any text: it looks for quoted names
// followed by a colon.
std::string mask_json_members(std::string_view text);

// All of the above: what a log line may show.
std::string mask_text(std::string_view text);

} // namespace vuq_base::secrets

// The properties the fuzz targets check, one routine a target. Each takes one input of
// any bytes and stops the process with a report when a property fails; the fuzzers call
// them with generated inputs, and the unit tier replays the kept corpora through them.
#pragma once

#include <string_view>

#include "weft/app.h"
#include "weft/testing/backend.h"

namespace fuzz {

// The URL parser: whatever it takes it serializes to ASCII, special hosts are lower case,
// and the serialization parses again to the same URL. The first byte picks a base.
void check_url(std::string_view input);

// The URL patterns: the wildcard matcher agrees with a plain reference, and a pattern and
// an address (split at the first newline) never crash the matcher.
void check_url_pattern(std::string_view input);

// Form decoding: names and values are UTF-8, and encoding them again reads back the same.
void check_form(std::string_view input);

// The JSON literal writer: its output is one JSON string that reads back as the input for
// valid UTF-8, with U+FFFD for each invalid sequence; and JSON values written and read again
// stay the same.
void check_json(std::string_view input);

// The session-cookie file: reading never throws, and what is read is written and read back
// the same.
void check_cookie_file(std::string_view input);

// The portal configuration file: reading it never throws; a problem is one line; origins
// it accepts pass the check, and the URL parser reads each as exactly the https origin
// written, on a host under the parent domain, the three hosts distinct.
void check_portal_file(std::string_view input);

// Download names: whatever a page suggests gives a plain, visible, bounded UTF-8 file name,
// and its numbered forms stay so.
void check_download_name(std::string_view input);

// The bridge: the request reader accepts only strict JSON of the request's shape and agrees
// with a full JSON parser on it; every call through the dispatcher, from the shell page or a
// portal page, is answered exactly once, and a refused or malformed one changes nothing.
// Needs an application running on the in-memory backend.
void check_bridge(weft::App& app, weft::testing::TestBackend& backend, std::string_view input);

// The navigation policy: the first byte picks the portal view, the kind of navigation, its
// source and whether the user started it; the rest is the address the engine reports. A
// portal's own https address is allowed, an address of no portal's own host never loads in
// the main frame, an action link is never allowed as a navigation, only the page of the
// portal on show switches, a view loads only its own https origin, the desktop hears from
// a frame or a hidden portal only with a gesture, and the default browser gets only web,
// mail and telephone addresses. Needs an application running on the in-memory backend.
void check_navigation(weft::App& app, weft::testing::TestBackend& backend, std::string_view input);

}  // namespace fuzz

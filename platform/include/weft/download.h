// Downloads, decided the way a browser decides them: which page may start one, and the
// name a file gets in the user's Downloads folder.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// Whether the page at `page_url` may save a file: only a page on the origin of its view's
// own site (`home_url`, the address the view was created with), over https. The engine does
// not say which frame started a download, so a frame inside such a page counts as the page,
// as it does for the bridge.
bool may_download(std::string_view page_url, std::string_view home_url);

// A safe file name for what a page suggested: the last path segment only, without control
// characters, without leading dots and spaces, and at most 255 bytes of whole UTF-8
// characters; "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// The name for the n-th try at a free name: `name` itself for 0, then "report (1).pdf",
// "report (2).pdf"... with the number before the extension, so the kind stays the same.
std::string numbered_file_name(std::string_view name, unsigned n);

}  // namespace weft

// Downloads, decided the way a browser decides them: which request may save a file, the
// name a file gets in the user's Downloads folder, and how it gets there.
#pragma once

#include <string>
#include <string_view>

#include "weft/result.h"

namespace weft {

// Whether a download whose request is `request_url` may save a file from the view whose own
// site is `home_url` (the address it was created with): a request on that site's https
// origin, or a blob: address of that origin (made by a page of that origin, in the page or
// in a frame). A data: address names no maker, so it is taken only with a user's gesture.
// Anything else (another site's file, another site's blob:, plain http) is refused.
bool may_download(std::string_view request_url, std::string_view home_url, bool user_gesture);

// The longest extension that a cut name keeps, in bytes, dot included.
inline constexpr std::size_t max_kept_extension_bytes = 32;

// A safe file name for what a page suggested: the last path segment only, without control
// characters, without leading dots and spaces, and at most 255 bytes of whole UTF-8
// characters, the cut taken from the stem so that the extension stays; "download" when
// nothing is left.
std::string download_file_name(std::string_view suggested);

// The name for the n-th try at a free name: `name` itself for 0, then "report (1).pdf",
// "report (2).pdf"... with the number before the extension, so the kind stays the same.
std::string numbered_file_name(std::string_view name, unsigned n);

// How a file goes into the target folder.
enum class Placement {
  rename,  // by renaming it there without replacing anything (the same file system)
  copy,    // by copying it into a file made there for it (any file system)
};

// Moves the file `from_name` of the folder `from_dir` (an open directory) into the folder
// `to_dir` under `name`, or under its first numbered form that nothing has: never over
// another file, never through a link planted under one of the names, and with the execute
// bits taken off on the open file. The rename is tried first; where the folders are on
// different file systems, or the file system cannot rename without replacing, the file is
// copied into a new file made exclusively and the original removed. Gives the name the
// file got.
Result<std::string> place_file(int from_dir, const std::string& from_name, int to_dir, std::string_view name,
                               Placement first = Placement::rename);

}  // namespace weft

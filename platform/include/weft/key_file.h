// A reader of the key file format that desktop programs keep their settings in: groups in
// brackets, "Key=Value" lines under them, and comment lines starting with '#'.
//
// Only the plain form is read: no escape sequences, no localised keys ("Key[de]"), no
// continuation lines. The files it reads are short and written by hand, so any line it
// cannot read is an error with its line number, never a guess.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

struct KeyFileValue {
  std::string value;
  std::size_t line = 0;  // where it was given, from 1
};

struct KeyFile {
  // group -> key -> value. Groups and keys are case-sensitive, as in the format.
  std::map<std::string, std::map<std::string, KeyFileValue>, std::less<>> groups;
  const std::map<std::string, KeyFileValue>* group(std::string_view name) const;
};

struct KeyFileProblem {
  std::size_t line = 0;
  std::string what;
};

struct KeyFileRead {
  KeyFile file;
  std::optional<KeyFileProblem> problem;  // set when the text is not a key file
};

// Reads `text`. Blank lines and lines whose first non-blank character is '#' are skipped;
// spaces around the key, the '=' and the value are dropped, and so is a line's closing
// carriage return. A key given twice in one group, a group given twice, a line before the
// first group, a line that is neither a group nor "Key=Value", a key of other characters
// than letters, digits and '-', and text that is not UTF-8 without NUL are problems.
KeyFileRead read_key_file(std::string_view text);

}  // namespace weft

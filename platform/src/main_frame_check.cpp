/*
 * Remembers main-frame addresses that were let through and pairs later loads, responses and
 * downloads with them by exact URL. take removes the entry it returns, so one entry answers one
 * event; committed drops the rest.
 */
#include "weft/main_frame_check.h"

#include <algorithm>
#include <utility>

namespace weft {

void MainFrameCheck::let_through(LetThrough entry) {
  // At the bound the oldest entry makes room.
  if (let_through_.size() == kept) let_through_.erase(let_through_.begin());
  let_through_.push_back(std::move(entry));
}

std::optional<MainFrameCheck::LetThrough> MainFrameCheck::take(std::string_view url) {
  // Searches from the back, so of two entries for one URL the newer is taken.
  auto it = std::find_if(let_through_.rbegin(), let_through_.rend(), [&](const LetThrough& e) { return e.url == url; });
  if (it == let_through_.rend()) return std::nullopt;
  LetThrough entry = std::move(*it);
  // base() points one past a reverse iterator's element, so stepping on first makes it point at
  // the element itself.
  let_through_.erase(std::next(it).base());
  return entry;
}

std::optional<MainFrameCheck::LetThrough> MainFrameCheck::main_frame_load(std::string_view url) {
  refused_.clear();
  loading_ = std::string(url);
  return take(url);
}

void MainFrameCheck::refused(std::string_view url) { refused_ = std::string(url); }

void MainFrameCheck::committed() {
  let_through_.clear();
  loading_.reset();
}

std::optional<MainFrameCheck::LetThrough> MainFrameCheck::cannot_show(std::string_view url) { return take(url); }

std::optional<MainFrameCheck::LetThrough> MainFrameCheck::main_frame_response(std::string_view url) {
  if (!refused_.empty() && refused_ == url) return std::nullopt;
  std::optional<LetThrough> asked;
  // For the address now loading, main_frame_load has already taken the entry; a second one with
  // that URL stays in the list.
  if (!loading_ || *loading_ != url) asked = take(url);
  return asked ? std::move(*asked) : LetThrough{std::string(url)};
}

std::optional<MainFrameCheck::LetThrough> MainFrameCheck::download(std::string_view url) { return take(url); }

}  // namespace weft

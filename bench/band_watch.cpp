// Watches the screen for a window's title bar band and says when its pixels were first
// there: the figure a user sees at start-up, which no page event gives (a page may paint
// long before its picture reaches the screen, and a picture of the band drawn by the
// window itself has no page event at all).
//
//   band_watch TITLE SECONDS [IGNORE_RIGHT [IGNORE_LEFT]]
//
// Started before the program it watches. It waits for a viewable window whose name begins
// with TITLE (the demo's adds " (Demo)"), then reads three rows across the top 48 pixels of
// the window's content every few milliseconds for SECONDS, keeping each change. The band's
// final picture is the last one read; the band was on screen from the first read that
// showed that picture. The IGNORE_RIGHT pixels at the band's right end (the clipboard pill
// with its breathing dot, and the action buttons) are not compared, nor the IGNORE_LEFT
// pixels at its left end (the window's own buttons, native widgets that change from their
// unfocused look to their focused one when the window manager gives the window the focus,
// whoever draws the band).
// Prints wall-clock milliseconds since the epoch:
//   mapped T     the window was first read
//   band T       the first read that showed the band's final picture
//   settled T    the last change, from which on it showed that picture
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string name_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &rest, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

// The viewable top-level client window whose name begins with `title` (openbox puts each
// client in a frame).
Window find(Display* d, Window parent, const std::string& title, int depth) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (name_of(d, children[i]).rfind(title, 0) == 0)
      found = children[i];
    else if (depth > 0)
      found = find(d, children[i], title, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

// The client-side shadow around a GTK window's content: left, right, top, bottom.
std::vector<long> frame_extents(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* data = nullptr;
  std::vector<long> out(4, 0);
  if (XGetWindowProperty(d, w, XInternAtom(d, "_GTK_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &rest, &data) == Success && data) {
    if (count == 4)
      for (int i = 0; i < 4; ++i) out[i] = reinterpret_cast<long*>(data)[i];
    XFree(data);
  }
  return out;
}

std::uint64_t hash_rows(Display* d, Window root, int x, int y, int width) {
  std::uint64_t h = 1469598103934665603ull;
  for (int row : {12, 24, 36}) {
    XImage* image = XGetImage(d, root, x, y + row, unsigned(width), 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    for (int i = 0; i < width; ++i) {
      unsigned long p = XGetPixel(image, i, 0);
      h = (h ^ (p & 0xffffff)) * 1099511628211ull;
    }
    XDestroyImage(image);
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: band_watch TITLE SECONDS [IGNORE_RIGHT]\n");
    return 2;
  }
  const std::string title = argv[1];
  const double seconds = std::atof(argv[2]);
  const int ignore_right = argc > 3 ? std::atoi(argv[3]) : 330;
  const int ignore_left = argc > 4 ? std::atoi(argv[4]) : 80;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  Window root = DefaultRootWindow(d);
  const double start = now_ms(), end = start + seconds * 1000;
  // A window of that name that goes away (one still closing when the watch began) is
  // forgotten, and the watch looks for the next.
  Window w = 0;
  double mapped = 0;
  std::vector<std::pair<double, std::uint64_t>> changes;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  while (now_ms() < end) {
    if (!w) {
      w = find(d, root, title, 2);
      if (!w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      mapped = now_ms();
      changes.clear();
    }
    // The window may still move while the window manager places it.
    XWindowAttributes a;
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) {
      w = 0;
      continue;
    }
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    std::vector<long> shadow = frame_extents(d, w);
    int width = a.width - int(shadow[0] + shadow[1]) - ignore_right - ignore_left;
    if (width > 0) {
      std::uint64_t h = hash_rows(d, root, x + int(shadow[0]) + ignore_left, y + int(shadow[2]), width);
      if (changes.empty() || changes.back().second != h) changes.push_back({now_ms(), h});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  if (changes.empty()) return 1;
  const std::uint64_t last = changes.back().second;
  // Only changes are kept: the last one began the final stretch.
  double first = 0, settled = changes.back().first;
  for (auto& [t, h] : changes)
    if (h == last) {
      first = t;
      break;
    }
  std::printf("mapped %.1f\nband %.1f\nsettled %.1f\nchanges %zu\n", mapped, first, settled, changes.size());
  return 0;
}

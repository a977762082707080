// Keys through the X server's input emulation, and reads of the screen, apart from the benchmarks because the X
// headers' macros clash with names in the rest of the code.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <string>

// Ctrl and a digit, pressed and released: the window gets them exactly as it gets keys from
// a keyboard.
void press_ctrl_digit(char digit) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  KeyCode code = XKeysymToKeycode(display, XK_0 + (digit - '0'));
  XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
  XFlush(display);
}

// A strip of the screen read on a connection of its own to the display, so that reading it
// from another thread keeps the application's main loop free: read on that loop, every read
// (a round trip to the display server) held up the very frame it waited for.
class ScreenStrip {
 public:
  ScreenStrip(int x, int y, int width, int height) : x_(x), y_(y), width_(width), height_(height) {
    display_ = XOpenDisplay(nullptr);
  }
  ~ScreenStrip() {
    if (display_) XCloseDisplay(display_);
  }
  std::string read() {
    if (!display_) return {};
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x_, y_, unsigned(width_), unsigned(height_),
                              AllPlanes, ZPixmap);
    if (!image) return {};
    std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(height_));
    XDestroyImage(image);
    return bytes;
  }

 private:
  Display* display_ = nullptr;
  int x_, y_, width_, height_;
};

ScreenStrip* open_screen_strip(int x, int y, int width, int height) { return new ScreenStrip(x, y, width, height); }
std::string read_screen_strip(ScreenStrip* strip) { return strip->read(); }
void close_screen_strip(ScreenStrip* strip) { delete strip; }

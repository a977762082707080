// Keys through the X server's input emulation, apart from the benchmarks because the X
// headers' macros clash with names in the rest of the code.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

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

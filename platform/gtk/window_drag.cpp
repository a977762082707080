// Moving the window by a press in one of its pages: the window watches every primary
// press before its views do, and moves once the pointer has travelled the drag threshold
// from a press that its drag zones or the page itself asked to move by.
#include <cmath>

#include "gtk_internal.h"

namespace weft::gtk {

void GtkWindowImpl::watch_presses() {
  // In the capture phase the window sees a press before the web view under it does, and
  // whether or not that view's page answers; it never claims the press, so the page
  // still gets it, and its clicks and double clicks.
  // Ours alone (the window keeps no reference to its gestures): its handlers go with it.
  presses_ = adopt(gtk_gesture_drag_new(window_));
  GtkGesture* presses = presses_.get();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses), GTK_PHASE_CAPTURE);
  connect(presses, "drag-begin", +[](GtkGestureDrag* gesture, double x, double y, gpointer p) {
            GtkGesture* g = GTK_GESTURE(gesture);
            const GdkEvent* event = gtk_gesture_get_last_event(g, gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(g)));
            static_cast<GtkWindowImpl*>(p)->on_primary_press(x, y, event);
          },
          this);
  connect(presses, "drag-update", +[](GtkGestureDrag* gesture, double, double, gpointer p) {
            auto* self = static_cast<GtkWindowImpl*>(p);
            GtkGesture* g = GTK_GESTURE(gesture);
            const GdkEvent* event = gtk_gesture_get_last_event(g, gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(g)));
            double x_root = 0, y_root = 0;
            if (self->armed_drag_ && event && gdk_event_get_root_coords(event, &x_root, &y_root))
              self->begin_move_if_travelled(x_root, y_root, gdk_event_get_time(event));
          },
          this);
  // The release, or the press taken away (by a grab, or by the window manager's move).
  connect(presses, "end", +[](GtkGesture*, GdkEventSequence*, gpointer p) {
            auto* self = static_cast<GtkWindowImpl*>(p);
            self->current_press_.reset();
            self->armed_drag_.reset();
          },
          this);
}

void GtkWindowImpl::on_primary_press(double x, double y, const GdkEvent* event) {
  double x_root = 0, y_root = 0;
  if (!event || !gdk_event_get_root_coords(event, &x_root, &y_root)) return;
  current_press_ = GtkWebViewImpl::Press{GDK_BUTTON_PRIMARY, x_root, y_root, gdk_event_get_time(event)};
  armed_drag_.reset();
  if (!drag_zones_ || is_fullscreen()) return;
  // From the toplevel's coordinates, which include the frame around the content, to the
  // content's.
  GtkAllocation content;
  gtk_widget_get_allocation(overlay_, &content);
  if (!drag_zones_(ContentPress{x - content.x, y - content.y, double(content.width), double(content.height)})) return;
  drag_press_time_ = current_press_->time;
  armed_drag_ = current_press_;
}

Status GtkWindowImpl::start_drag(std::string_view from_view) {
  GtkWebViewImpl* view = find_view(from_view);
  if (!view) return make_error(ErrorKind::webview_not_found, "no web view \"" + std::string(from_view) + "\"");
  // Only by the press going on, and only when the user made it in the view that asks and
  // that view is on show: a hidden page that asks again and again must not take over a
  // press made in the page on show, such as a text selection.
  if (!current_press_ || !view->last_press || view->last_press->time != current_press_->time)
    return make_error(ErrorKind::failed, "no primary press in this view to move by");
  if (!gtk_widget_is_drawable(view->widget())) return make_error(ErrorKind::failed, "the view is not on show");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask = GdkModifierType(0);
  if (pointer) gdk_window_get_device_position(gtk_widget_get_window(window_), pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return make_error(ErrorKind::failed, "the primary button is no longer down");
  if (is_fullscreen()) return make_error(ErrorKind::failed, "a full-screen window does not move");
  // The window's own zones, the page's drag marker and its own script may all ask to move
  // by the same press.
  if (current_press_->time == drag_press_time_) return Status::success();
  drag_press_time_ = current_press_->time;
  armed_drag_ = current_press_;
  // The pointer may have travelled far enough while the request was on its way.
  double x = armed_drag_->x_root, y = armed_drag_->y_root;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  begin_move_if_travelled(x, y, current_press_->time);
  return Status::success();
}

void GtkWindowImpl::begin_move_if_travelled(double x_root, double y_root, guint32 time) {
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(window_), "gtk-dnd-drag-threshold", &threshold, nullptr);
  const GtkWebViewImpl::Press& press = *armed_drag_;
  if (std::abs(x_root - press.x_root) <= threshold && std::abs(y_root - press.y_root) <= threshold) return;
  // From where the press was: the window catches up with the pointer.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), int(press.button), int(press.x_root), int(press.y_root), time);
  armed_drag_.reset();
}

}  // namespace weft::gtk

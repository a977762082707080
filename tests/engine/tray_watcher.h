// A panel's side of the tray, for the engine tests: the status notifier watcher that tray
// items register with, and clicks on their menus made the way a panel makes them.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "weft/gtk/backend.h"

namespace engine {

// What a panel runs: the watcher that tray items register with. It lives on a connection
// of its own to the private session bus, as a separate program would.
class Watcher {
 public:
  Watcher() {
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
      <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
      <signal name="StatusNotifierHostRegistered"/></interface></node>)";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable table = {
        +[](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* args,
            GDBusMethodInvocation* call, gpointer p) {
          auto* self = static_cast<Watcher*>(p);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const char* service = nullptr;
            g_variant_get(args, "(&s)", &service);
            // An item names its object path, or its bus name for the default path.
            self->items.push_back({sender, service[0] == '/' ? service : "/StatusNotifierItem"});
          }
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer p) -> GVariant* {
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {nullptr}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &table, this,
                                                nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    owned_ = answer == 1;  // the primary owner
  }
  ~Watcher() {
    if (!bus_) return;
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    if (info_) g_dbus_node_info_unref(info_);
  }
  bool ready() const { return owned_; }

  struct Item {
    std::string service, path;
  };
  std::vector<Item> items;

  // A call the way a panel makes it, without blocking the loop that has to answer it.
  GVariant* call(const Item& item, const std::string& path, const char* interface, const char* method,
                 GVariant* args) {
    struct Outcome {
      bool done = false;
      GVariant* reply = nullptr;
    } outcome;
    g_dbus_connection_call(
        bus_, item.service.c_str(), path.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          auto* out = static_cast<Outcome*>(p);
          out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          out->done = true;
        },
        &outcome);
    weft::gtk::iterate_until([&] { return outcome.done; }, 15000);
    return outcome.reply;
  }

  // The dbusmenu id of the item with this label in the tray's menu; -1 when there is none.
  int item_id(const Item& item, const std::string& label, std::string& menu_path) {
    GVariant* menu = call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!menu) return -1;
    GVariant* value = nullptr;
    g_variant_get(menu, "(v)", &value);
    menu_path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(menu);
    const char* properties[] = {"label", nullptr};
    GVariant* layout = call(item, menu_path, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, properties));
    if (!layout) return -1;
    int found = -1;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* child = g_variant_get_child_value(children, i);
      GVariant* entry = g_variant_get_variant(child);
      gint32 id = 0;
      GVariant* props = g_variant_get_child_value(entry, 1);
      g_variant_get_child(entry, 0, "i", &id);
      const char* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
      g_variant_unref(props);
      g_variant_unref(entry);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return found;
  }

  // Clicks the item with this label, as a panel does.
  bool click(const Item& item, const std::string& label) {
    std::string menu_path;
    int id = item_id(item, label, menu_path);
    if (id < 0) return false;
    GVariant* reply = call(item, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  bool owned_ = false;
};

}  // namespace engine

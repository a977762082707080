// The bridge of one view: the script message handler in a private world of the top-level
// frame, and the replies to the page's requests.
#include "gtk_internal.h"
#include "weft/bridge.h"
#include "weft/json.h"

namespace weft::gtk {

void GtkWebViewImpl::install_bridge() {
  std::string world(bridge_world), handler(bridge_handler);
  // The handler lives in a private world of the top-level frame: page script and frames
  // cannot post to it, and the engine tells us which view a message came from.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), world.c_str());
  std::string world_source(bridge_world_script()), page_source(bridge_page_script());
  WebKitUserScript* relay = webkit_user_script_new_for_world(world_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                                             nullptr, nullptr);
  WebKitUserScript* globals = webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_content_manager_add_script(content_, globals);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(globals);
  std::string signal = "script-message-with-reply-received::" + handler;
  connect(content_, signal.c_str(),
          +[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) -> gboolean {
            static_cast<GtkWebViewImpl*>(p)->on_message(value, reply);
            return TRUE;
          },
          this);
}

void GtkWebViewImpl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The relay posts the origin of its document and the page's request text as it is, and
  // for an announced navigation the word "navigate" after them; anything else is not a
  // request.
  g_autofree char* origin = nullptr;
  g_autofree char* text = nullptr;
  bool navigation = false;
  if (jsc_value_is_array(value)) {
    JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* second = jsc_value_object_get_property_at_index(value, 1);
    JSCValue* third = jsc_value_object_get_property_at_index(value, 2);
    if (jsc_value_is_string(first) && jsc_value_is_string(second)) {
      origin = jsc_value_to_string(first);
      text = jsc_value_to_string(second);
    }
    if (jsc_value_is_string(third)) {
      g_autofree char* kind = jsc_value_to_string(third);
      navigation = g_strcmp0(kind, "navigate") == 0;
    }
    g_object_unref(first);
    g_object_unref(second);
    g_object_unref(third);
  }
  if (navigation) {
    if (origin && text) on_announced(origin, text);
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return;
  }
  std::string_view message = text ? std::string_view(text) : std::string_view("(not a request)");
  // An empty report would leave the document unchecked; "null" matches no committed page.
  Caller caller{window_.label(), options_.label, caller_url(), origin && *origin ? origin : "null"};
  // The reply may go out later (a clipboard read); hold it and its script context until then.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto respond = [reply, context](Result<Json> result) {
    if (result) {
      std::string json = json_text(*result);
      JSCValue* answer = jsc_value_new_from_json(context, json.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  dispatch_message(*backend_.app, message, std::move(caller), std::move(respond));
}

}  // namespace weft::gtk

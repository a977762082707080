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
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), handler.c_str(),
                                                                         world.c_str());
  std::string world_source(bridge_world_script()), page_source(bridge_page_script());
  using UserScript = Unique<WebKitUserScript, webkit_user_script_unref>;
  UserScript relay(webkit_user_script_new_for_world(world_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr,
                                                    nullptr));
  UserScript globals(webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), relay.get());
  webkit_user_content_manager_add_script(content_.get(), globals.get());
  std::string signal = "script-message-with-reply-received::" + handler;
  connections_.push_back(on<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      content_.get(), signal.c_str(),
      [this](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
        on_message(value, reply);
        return TRUE;
      }));
}

void GtkWebViewImpl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The relay posts the origin of its document and the page's request text as it is, and
  // for an announced navigation the word "navigate" after them; anything else is not a
  // request.
  Owned<char> origin, text;
  bool navigation = false;
  if (jsc_value_is_array(value)) {
    Ref<JSCValue> first = adopt(jsc_value_object_get_property_at_index(value, 0));
    Ref<JSCValue> second = adopt(jsc_value_object_get_property_at_index(value, 1));
    Ref<JSCValue> third = adopt(jsc_value_object_get_property_at_index(value, 2));
    if (jsc_value_is_string(first.get()) && jsc_value_is_string(second.get())) {
      origin.reset(jsc_value_to_string(first.get()));
      text.reset(jsc_value_to_string(second.get()));
    }
    if (jsc_value_is_string(third.get())) {
      Owned<char> kind(jsc_value_to_string(third.get()));
      navigation = g_strcmp0(kind.get(), "navigate") == 0;
    }
  }
  if (navigation) {
    if (origin && text) on_announced(origin.get(), text.get());
    Ref<JSCValue> none = adopt(jsc_value_new_null(jsc_value_get_context(value)));
    webkit_script_message_reply_return_value(reply, none.get());
    return;
  }
  std::string_view message = text ? std::string_view(text.get()) : std::string_view("(not a request)");
  // An empty report would leave the document unchecked; "null" matches no committed page.
  Caller caller{window_.label(), options_.label, caller_url(), origin && *origin ? origin.get() : "null"};
  // The reply may go out later (a clipboard read); hold it and its script context until then.
  // Shared, as the responder is a copyable function.
  std::shared_ptr<JSCContext> context(retain(jsc_value_get_context(value)).release(), ObjectUnref{});
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  auto respond = [held, context](Result<Json> result) {
    if (result) {
      std::string json = json_text(*result);
      Ref<JSCValue> answer = adopt(jsc_value_new_from_json(context.get(), json.c_str()));
      webkit_script_message_reply_return_value(held.get(), answer.get());
    } else {
      webkit_script_message_reply_return_error_message(held.get(), result.error().message.c_str());
    }
  };
  dispatch_message(*backend_.app, message, std::move(caller), std::move(respond));
}

}  // namespace weft::gtk

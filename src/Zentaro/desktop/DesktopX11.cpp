/*
 * Asks an X11 window manager for window states by sending client messages to the root window, as
 * the EWMH convention requires for a mapped window. The entry point checks for an X11 connection,
 * takes the root of the first screen, and sends two requests that are both built by one helper.
 */
#include "Zentaro/desktop/DesktopX11.hpp"

#include <cstring>

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWindow>

namespace zt {

namespace {

// The 0 lets the server create the name if it is not there yet. Waiting for the reply costs a
// round trip, and xcb leaves freeing the reply to the caller.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t out = reply->atom;
    std::free(reply);
    return out;
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::uint32_t d0, std::uint32_t d1) {
    xcb_client_message_event_t event;
    // Zeroed first, because the whole event goes over the wire, including the data words not set
    // below.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[3] = 1;  // a normal application asks
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

void setStickyOnX11(QWindow& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // With no screen left, screens.data must not be read.
    if (screens.rem == 0) return;
    const xcb_window_t root = screens.data->root;
    constexpr std::uint32_t add = 1;
    sendToRoot(connection, root, id, atom(connection, "_NET_WM_STATE"), add,
               atom(connection, "_NET_WM_STATE_STICKY"));
    sendToRoot(connection, root, id, atom(connection, "_NET_WM_DESKTOP"), 0xFFFFFFFFu, 0);
    // xcb buffers requests, so without a flush these could stay in the client until something else
    // sends them.
    xcb_flush(connection);
}

}  // namespace zt

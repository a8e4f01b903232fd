// Small X11 chores for the window tests and benchmark, on $DISPLAY:
//   x11_helper screenshot FILE [X Y W H]   saves the screen (or a part) as PNG
//   x11_helper close WINDOW_ID             asks the window to close, as a
//                                          window manager's close box does
//   x11_helper window TITLE                shows an empty Qt window (a peer)
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QApplication>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// WM_PROTOCOLS / WM_DELETE_WINDOW client message.
int send_close_request(xcb_window_t window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = intern(connection, "WM_PROTOCOLS");
    event.data.data32[0] = intern(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip: the server has handled the event before we hang up.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s screenshot FILE [X Y W H] | close WINDOW_ID | window TITLE\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "close") return send_close_request(static_cast<xcb_window_t>(std::stoul(argv[2], nullptr, 0)));

    if (command == "screenshot") {
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return 1;
        QPixmap shot = argc >= 7 ? screen->grabWindow(0, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                                      std::atoi(argv[6]))
                                 : screen->grabWindow(0);
        return shot.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    }
    if (command == "window") {
        QApplication app(argc, argv);
        QWidget window;
        window.setWindowTitle(QString::fromLocal8Bit(argv[2]));
        window.resize(1048, 372);
        window.show();
        return app.exec();
    }
    return 2;
}

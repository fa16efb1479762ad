// Whether a notification area is on the X display: some client owns the system tray selection of the
// default screen, which is what a program asks before it puts an icon there.
// Exits 0 when the selection is owned, 1 when not, 2 when the display cannot be opened.
//
//   tray_host_check
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "tray_host_check: cannot open the display\n");
    xcb_disconnect(connection);
    return 2;
  }
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  bool owned = false;
  if (atom != nullptr) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    owned = owner != nullptr && owner->owner != XCB_NONE;
    std::free(owner);
  }
  std::free(atom);
  xcb_disconnect(connection);
  return owned ? 0 : 1;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a program on the X display of $DISPLAY and reports how long it took until the X server
// mapped its first top-level window, read from the server's own MapNotify event. The program
// keeps running; its process id is printed so the caller can measure and end it.
//
//   map_timer PROGRAM [ARGS...]   prints "<pid> <seconds>" or exits 1 after 30 s without a map
#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_timer PROGRAM [ARGS...]\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "map_timer: cannot open the display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error{
            xcb_request_check(connection, cookie), &std::free}) {
        std::fprintf(stderr, "map_timer: cannot watch the root window\n");
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(xcb_get_file_descriptor(connection));
        execvp(argv[1], argv + 1);
        std::perror("map_timer: exec");
        _exit(127);
    }
    if (pid < 0) {
        std::perror("map_timer: fork");
        return 1;
    }

    const auto deadline = start + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event{
            xcb_poll_for_event(connection), &std::free};
        if (!event) {
            if (xcb_connection_has_error(connection))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY)
            continue;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        if (map->override_redirect)
            continue;  // menus and tooltips, not a window of its own
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%d %.3f\n", static_cast<int>(pid), elapsed.count());
        return 0;
    }
    std::fprintf(stderr, "map_timer: no window was mapped within 30 s\n");
    std::printf("%d -\n", static_cast<int>(pid));
    return 1;
}

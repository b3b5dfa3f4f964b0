// What the desktop-window test does on the X display, as a person would:
//   x11_probe find <title>         prints "<width>x<height> icons <sizes>" of the top-level window with
//                                  that title (the icon sizes it gives the window manager)
//   x11_probe close <title>        asks that window to close, like its title bar's close button
//   x11_probe screenshot <file>    writes the whole display as a PNG
// Exit status 1 when the window is not there (or the display cannot be opened).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string windowTitle(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Depth-first over the window tree: with no window manager, top-level windows are children of the
// root; with one, they sit one level down.
Window findWindow(Display* d, Window parent, const std::string& title, int depth = 0) {
    Window root, up, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
            windowTitle(d, children[i]) == title)
            found = children[i];
        else if (depth < 2)
            found = findWindow(d, children[i], title, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

// The square sizes in _NET_WM_ICON, "16,32" (width, height, then the pixels, for each image).
std::string iconSizes(Display* d, Window w) {
    Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string sizes;
    if (XGetWindowProperty(d, w, icon, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success || !data)
        return sizes;
    auto* values = reinterpret_cast<unsigned long*>(data);  // format 32 comes as longs
    for (unsigned long i = 0; i + 1 < count;) {
        unsigned long width = values[i], height = values[i + 1];
        sizes += (sizes.empty() ? "" : ",") + std::to_string(width);
        if (width != height) sizes += "x" + std::to_string(height);
        i += 2 + width * height;
    }
    XFree(data);
    return sizes;
}

int screenshot(Display* d, const char* file) {
    Window root = DefaultRootWindow(d);
    XWindowAttributes attrs;
    XGetWindowAttributes(d, root, &attrs);
    XImage* img = XGetImage(d, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!img) return 1;
    FILE* out = std::fopen(file, "wb");
    if (!out) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fclose(out);
        return 1;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, attrs.width, attrs.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(attrs.width * 3);
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            row[x * 3] = (p & img->red_mask) >> 16;
            row[x * 3 + 1] = (p & img->green_mask) >> 8;
            row[x * 3 + 2] = p & img->blue_mask;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    XDestroyImage(img);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x11_probe find|close|screenshot <title|file>\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    std::string command = argv[1];
    if (command == "screenshot") return screenshot(d, argv[2]);

    Window w = findWindow(d, DefaultRootWindow(d), argv[2]);
    if (!w) return 1;
    if (command == "find") {
        XWindowAttributes attrs;
        XGetWindowAttributes(d, w, &attrs);
        std::printf("%dx%d icons %s\n", attrs.width, attrs.height, iconSizes(d, w).c_str());
        return 0;
    }
    if (command == "close") {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = XInternAtom(d, "WM_DELETE_WINDOW", False);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &ev);
        XFlush(d);
        return 0;
    }
    return 2;
}

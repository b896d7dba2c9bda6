#!/usr/bin/python3
"""Watches the screen for the program's window to be mapped and captures what the window shows
from that moment on, frame after frame, until the page has drawn its start view. The first frame
is taken with the X server grabbed the moment the map is reported, so nothing the program draws
afterwards can hide what the map itself put on the screen.

Prints "ready" once it listens for the map, then one line per captured frame:
  "<colours> <share of PAGE> <share of OTHER>" with the shares in pixels per thousand,
and "drawn" when a frame shows the page's content (many colours); the first frame and the first
drawn frame are written to OUT_DIR as PPM files.

Usage: map_frames.py OUT_DIR PAGE OTHER MAX_FRAMES     (PAGE and OTHER as rrggbb)
"""
import ctypes
import os
import sys

OUT, PAGE, OTHER, MAX_FRAMES = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16), int(sys.argv[4])
TITLE = b"Ravelbox"
# Text, icons and buttons give a drawn start view far more colours than any flat fill.
DRAWN_COLOURS = 12

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", MapEvent), ("pad", ctypes.c_long * 24)]


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("pad", ctypes.c_long * 32)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGrabServer.argtypes = [ctypes.c_void_p]
x11.XUngrabServer.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XFree.argtypes = [ctypes.c_void_p]

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(-1).value


def name_of(display, window):
    name = ctypes.c_char_p()
    if x11.XFetchName(display, window, ctypes.byref(name)) and name.value is not None:
        return name.value
    return None


def capture(display, window, width, height):
    """The window's pixels as 0xRRGGBB integers, row by row."""
    image = x11.XGetImage(display, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        sys.exit("FAIL: the window could not be read")
    img = image.contents
    assert img.bits_per_pixel == 32, img.bits_per_pixel
    raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    x11.XFree(img.data)
    x11.XFree(image)
    words = memoryview(raw).cast("I")
    stride = img.bytes_per_line // 4
    return [words[row * stride + col] & 0xFFFFFF for row in range(height) for col in range(width)]


def write_ppm(path, pixels, width, height):
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(bytes(channel for p in pixels for channel in ((p >> 16) & 255, (p >> 8) & 255, p & 255)))


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("FAIL: no display")
    root = x11.XDefaultRootWindow(display)
    x11.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
    x11.XSync(display, 0)
    print("ready", flush=True)

    event = Event()
    while True:
        x11.XNextEvent(display, ctypes.byref(event))
        if event.type != MAP_NOTIFY:
            continue
        window = event.xmap.window
        # Nothing else runs while the name is read and the first frame taken.
        x11.XGrabServer(display)
        if name_of(display, window) == TITLE:
            break
        x11.XUngrabServer(display)
        x11.XSync(display, 0)

    attributes = WindowAttributes()
    x11.XGetWindowAttributes(display, window, ctypes.byref(attributes))
    width, height = attributes.width, attributes.height
    for count in range(MAX_FRAMES):
        pixels = capture(display, window, width, height)
        if count == 0:
            x11.XUngrabServer(display)
            x11.XSync(display, 0)
            write_ppm(os.path.join(OUT, "first.ppm"), pixels, width, height)
        colours = len(set(pixels))
        total = len(pixels)
        page = pixels.count(PAGE) * 1000 // total
        other = pixels.count(OTHER) * 1000 // total
        print(f"{colours} {page} {other}", flush=True)
        if colours >= DRAWN_COLOURS:
            write_ppm(os.path.join(OUT, "drawn.ppm"), pixels, width, height)
            print("drawn", flush=True)
            return
    print("never drawn", flush=True)


main()

"""Where the page's elements sit on the X screen: the main view's origin,
found from a marker the page paints for one picture, and element
rectangles in screen pixels."""

import time

import x11_tools as X

# A colour nothing of the product paints.
MARKER = (3, 251, 7)

PAINT_MARKER = """
const m = document.createElement('div');
m.id = '__screen_marker';
m.style.cssText = 'position:fixed;left:0;top:0;width:8px;height:8px;z-index:2147483647;'
  + 'pointer-events:none;background:rgb(' + arguments[0].join(',') + ')';
document.body.append(m);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return true;
"""


def page_origin(session):
    """The main view's top-left corner on the screen."""
    session.run(PAINT_MARKER, list(MARKER))
    try:
        box = wait_box(MARKER, lambda b: b is not None)
    finally:
        session.run("document.getElementById('__screen_marker')?.remove(); return true;")
    if box is None:
        raise AssertionError("the page's marker never reached the screen")
    return box[0], box[1]


def client_rect(session, selector):
    """The element's rectangle in page pixels, unrounded."""
    r = session.value("(() => { const b = document.querySelector(arguments[0])?.getBoundingClientRect();"
                      " return b ? [b.left, b.top, b.width, b.height] : null; })()", selector)
    if r is None:
        raise AssertionError(f"no element {selector}")
    return tuple(r)


def screen_rect(origin, rect):
    x, y, w, h = rect
    return round(origin[0] + x), round(origin[1] + y), round(w), round(h)


def centre(origin, rect):
    x, y, w, h = rect
    return round(origin[0] + x + w / 2), round(origin[1] + y + h / 2)


def wait_box(colour, wanted, timeout=10, keep_as=None):
    """The bounding box of `colour` on the screen once `wanted(box)` holds, or
    the last one seen when it never does; the last picture is kept as
    `keep_as`."""
    deadline = time.monotonic() + timeout
    while True:
        box = X.Screen(keep_as=keep_as).bbox(colour)
        if wanted(box) or time.monotonic() > deadline:
            return box
        time.sleep(0.1)

// The screen side of the keystroke-to-glyph benchmark: presses keys through
// XTest, as a keyboard would, and reads a small region of the screen with
// XGetImage until the echoed glyph shows there. The script that drives it
// sends one request a line on standard input and reads one answer a line:
//
//   find R G B X Y W H MS            -> "at X Y W H" | "none"   (box of that colour)
//   count X Y W H MINRED             -> "count N"               (glyph pixels)
//   press KEY X Y W H MINRED MORE MS -> "ms F" | "timeout"      (key to MORE more glyph pixels)
//   key KEY                          -> "ok"                    (press and release only)
//   wait X Y W H MINRED MAX MS       -> "ok" | "timeout"        (until at most MAX glyph pixels)
//   focus WINDOW                     -> "ok"
//
// KEY is a key symbol name, with "ctrl+" or "shift+" before it for a
// modifier. A glyph pixel is one whose red channel is at least MINRED: the
// terminal's text colour is bright in red while its background and its
// cursor are not, so the blinking cursor never counts as a glyph.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void pause_us(long us) {
  timespec t{0, us * 1000};
  nanosleep(&t, nullptr);
}

int shift_of(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

class ScreenReader {
 public:
  explicit ScreenReader(Display* d) : d_(d), root_(DefaultRootWindow(d)) {}

  // Every pixel of the rectangle as {r, g, b}, or nothing when the grab failed.
  std::optional<std::vector<unsigned char>> grab(Rect& r) const {
    // Only what lies on the screen can be read.
    r.w = std::min(r.w, DisplayWidth(d_, DefaultScreen(d_)) - r.x);
    r.h = std::min(r.h, DisplayHeight(d_, DefaultScreen(d_)) - r.y);
    if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
    XImage* img = XGetImage(d_, root_, r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
    if (img == nullptr) return std::nullopt;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(r.w) * r.h * 3);
    int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
    std::size_t at = 0;
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        rgb[at++] = static_cast<unsigned char>((p & img->red_mask) >> rs);
        rgb[at++] = static_cast<unsigned char>((p & img->green_mask) >> gs);
        rgb[at++] = static_cast<unsigned char>((p & img->blue_mask) >> bs);
      }
    }
    XDestroyImage(img);
    return rgb;
  }

  std::optional<int> glyph_pixels(Rect r, int min_red) const {
    auto rgb = grab(r);
    if (!rgb) return std::nullopt;
    int n = 0;
    for (std::size_t i = 0; i < rgb->size(); i += 3) n += (*rgb)[i] >= min_red;
    return n;
  }

  std::optional<Rect> box_of(Rect r, int red, int green, int blue) const {
    auto rgb = grab(r);
    if (!rgb) return std::nullopt;
    int x0 = r.w, y0 = r.h, x1 = -1, y1 = -1;
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        const unsigned char* p = rgb->data() + (static_cast<std::size_t>(y) * r.w + x) * 3;
        if (std::abs(p[0] - red) > 4 || std::abs(p[1] - green) > 4 || std::abs(p[2] - blue) > 4) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    if (x1 < 0) return std::nullopt;
    return Rect{r.x + x0, r.y + y0, x1 - x0 + 1, y1 - y0 + 1};
  }

 private:
  Display* d_;
  Window root_;
};

class Keyboard {
 public:
  explicit Keyboard(Display* d) : d_(d) {}

  // Presses the modifiers, then the key, and lets go in reverse order.
  bool tap(const std::string& combo) {
    std::vector<KeyCode> codes;
    std::string rest = combo;
    for (;;) {
      auto plus = rest.find('+');
      if (plus == std::string::npos || plus + 1 == rest.size()) break;
      std::string mod = rest.substr(0, plus);
      rest = rest.substr(plus + 1);
      const char* sym = mod == "ctrl" ? "Control_L" : mod == "shift" ? "Shift_L" : nullptr;
      if (sym == nullptr) return false;
      codes.push_back(XKeysymToKeycode(d_, XStringToKeysym(sym)));
    }
    KeySym key = XStringToKeysym(rest.c_str());
    if (key == NoSymbol) return false;
    KeyCode code = XKeysymToKeycode(d_, key);
    if (code == 0) return false;
    codes.push_back(code);
    for (KeyCode c : codes) XTestFakeKeyEvent(d_, c, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
    XFlush(d_);
    return true;
  }

 private:
  Display* d_;
};

// Between two grabs: the X server serves the window being measured too.
constexpr long kPollUs = 250;

std::string press(ScreenReader& screen, Keyboard& keys, const std::string& key, const Rect& r, int min_red, int more,
                  int timeout_ms) {
  auto before = screen.glyph_pixels(r, min_red);
  if (!before) return "error grab";
  double t0 = now_ms();
  if (!keys.tap(key)) return "error key";
  for (;;) {
    auto n = screen.glyph_pixels(r, min_red);
    double t = now_ms();
    if (n && *n >= *before + more) {
      char out[64];
      std::snprintf(out, sizeof out, "ms %.3f", t - t0);
      return out;
    }
    if (t - t0 > timeout_ms) return "timeout";
    pause_us(kPollUs);
  }
}

std::string wait_at_most(ScreenReader& screen, const Rect& r, int min_red, int most, int timeout_ms) {
  double t0 = now_ms();
  for (;;) {
    auto n = screen.glyph_pixels(r, min_red);
    if (n && *n <= most) return "ok";
    if (now_ms() - t0 > timeout_ms) return "timeout";
    pause_us(2000);
  }
}

std::string find(ScreenReader& screen, int red, int green, int blue, const Rect& r, int timeout_ms) {
  double t0 = now_ms();
  for (;;) {
    if (auto box = screen.box_of(r, red, green, blue)) {
      std::ostringstream out;
      out << "at " << box->x << ' ' << box->y << ' ' << box->w << ' ' << box->h;
      return out.str();
    }
    if (now_ms() - t0 > timeout_ms) return "none";
    pause_us(20000);
  }
}

std::string answer(Display* d, ScreenReader& screen, Keyboard& keys, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  Rect r;
  int min_red = 0, n = 0, ms = 0;
  if (verb == "find") {
    int red = 0, green = 0, blue = 0;
    if (in >> red >> green >> blue >> r.x >> r.y >> r.w >> r.h >> ms) return find(screen, red, green, blue, r, ms);
  } else if (verb == "count") {
    if (in >> r.x >> r.y >> r.w >> r.h >> min_red) {
      auto c = screen.glyph_pixels(r, min_red);
      return c ? "count " + std::to_string(*c) : "error grab";
    }
  } else if (verb == "press") {
    std::string key;
    if (in >> key >> r.x >> r.y >> r.w >> r.h >> min_red >> n >> ms) return press(screen, keys, key, r, min_red, n, ms);
  } else if (verb == "key") {
    std::string key;
    if (in >> key) return keys.tap(key) ? "ok" : "error key";
  } else if (verb == "wait") {
    if (in >> r.x >> r.y >> r.w >> r.h >> min_red >> n >> ms) return wait_at_most(screen, r, min_red, n, ms);
  } else if (verb == "focus") {
    unsigned long window = 0;
    if (in >> window) {
      XSetInputFocus(d, window, RevertToParent, CurrentTime);
      XSync(d, False);
      return "ok";
    }
  }
  return "error request";
}

// A failed grab (a window that went away) answers "error grab"; Xlib's own
// handler would end the program.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
  XSetErrorHandler(ignore_error);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "bench_key_glyph: cannot open the display\n");
    return 1;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "bench_key_glyph: the X server has no XTest\n");
    return 1;
  }
  ScreenReader screen(d);
  Keyboard keys(d);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << answer(d, screen, keys, line) << std::endl;
  }
  XCloseDisplay(d);
  return 0;
}

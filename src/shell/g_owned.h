#pragma once
// Owners for what the shell takes from GLib and hands to it, so every way
// out of a function lets go of it once: a GObject reference (copyable, a
// copy is a reference of its own), a value GLib frees with a function of
// its own, and C++ data given to a callback, a signal or an object, which
// GLib frees when it is done with it.

#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quarn::shell {

// One reference to a GObject.
template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller got (a constructor's, a finisher's).
  static GRef adopt(T* object) {
    GRef r;
    r.object_ = object;
    return r;
  }
  // Takes a reference of its own to an object somebody else holds.
  static GRef share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return adopt(object);
  }
  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

// A value freed with `Free`, the function GLib names for it.
template <typename T, auto Free>
using GOwned = std::unique_ptr<T, FreeWith<Free>>;

using OwnedText = GOwned<char, g_free>;
using OwnedError = GOwned<GError, g_error_free>;
using OwnedBytes = GOwned<GBytes, g_bytes_unref>;
using OwnedVariant = GOwned<GVariant, g_variant_unref>;

// The text of a string GLib handed over, which is freed; nothing for none.
inline std::optional<std::string> take_text(char* raw) {
  OwnedText held(raw);
  if (!held) return std::nullopt;
  return std::string(held.get());
}

// C++ data for a GLib call that takes a pointer and the function that frees it.
template <typename T>
struct Handed {
  T* data;
  GDestroyNotify free;
};

template <typename T, typename... Args>
Handed<T> handed(Args&&... args) {
  return {new T(std::forward<Args>(args)...), [](gpointer p) { delete static_cast<T*>(p); }};
}

template <typename T>
Handed<T> hand_over(T value) {
  return handed<T>(std::move(value));
}

// GBytes over the first `size` bytes of `text` (its NUL may be one of them),
// without a copy: the bytes own the text.
inline GBytes* held_bytes(std::string text, std::size_t size) {
  auto handed = hand_over(std::move(text));
  return g_bytes_new_with_free_func(handed.data->data(), size, handed.free, handed.data);
}
inline GBytes* held_bytes(std::string text) {
  const std::size_t size = text.size();
  return held_bytes(std::move(text), size);
}

template <typename Signature>
struct SignalThunk;

template <typename R, typename... Args>
struct SignalThunk<R(Args...)> {
  template <typename F>
  static R call(Args... args, gpointer data) {
    return (*static_cast<F*>(data))(args...);
  }
};

// Connects `handler` to `signal` of `instance`. `Signature` is the signal's
// handler without its user data; the connection owns `handler` and frees it
// when it is disconnected or the instance goes.
template <typename Signature, typename F>
gulong connect_owned(gpointer instance, const char* signal, F handler) {
  auto* held = new F(std::move(handler));
  return g_signal_connect_data(instance, signal, G_CALLBACK((&SignalThunk<Signature>::template call<F>)), held,
                               [](gpointer p, GClosure*) { delete static_cast<F*>(p); }, GConnectFlags(0));
}

template <typename Signature>
struct OnceThunk;

template <typename R, typename... Args>
struct OnceThunk<R(Args...)> {
  using Callback = R (*)(Args..., gpointer);
  template <typename F>
  static R call(Args... args, gpointer data) {
    std::unique_ptr<F> held(static_cast<F*>(data));
    return (*held)(args...);
  }
};

// A callback that GLib or GTK calls exactly once (an asynchronous call's
// end, a clipboard's answer) and its data: it runs `f` and frees it after.
// `Signature` is the callback's without its user data.
template <typename Signature, typename F>
std::pair<typename OnceThunk<Signature>::Callback, gpointer> once_callback(F f) {
  return {&OnceThunk<Signature>::template call<F>, new F(std::move(f))};
}

// The same for the end of an asynchronous call.
template <typename F>
std::pair<GAsyncReadyCallback, gpointer> when_ready(F done) {
  return once_callback<void(GObject*, GAsyncResult*)>(std::move(done));
}

// The main loop runs `work` once, soon, at `priority`.
template <typename F>
void idle_once(int priority, F work) {
  auto handed = hand_over(std::move(work));
  g_idle_add_full(
      priority,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      handed.data, handed.free);
}

// The main loop runs `work` once, in `ms` milliseconds.
template <typename F>
void timeout_once(unsigned ms, F work) {
  auto handed = hand_over(std::move(work));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      handed.data, handed.free);
}

}  // namespace quarn::shell
